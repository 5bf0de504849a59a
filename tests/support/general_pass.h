#pragma once

// The general way alone, which takes no line itself: the reference every
// kernel is held to, as the tests, the benchmarks and the fuzzer run it.
// Header only, so that the benchmarks and the fuzzer can take it too.

#include <optional>

#include "kernels/line_kernel.h"
#include "kernels/listing_pass.h"
#include "kernels/pass_loop.h"

namespace test_support {

// The general way alone: it takes no line itself.
struct general_lines {
    template <class>
    static constexpr bool reads_in_runs = false;
    template <class T>
    static const char* read_line(const char*, const char*, T&) noexcept {
        return nullptr;
    }
    template <class T>
    static const char* read_own_form(const char*, const char*, T&) noexcept {
        return nullptr;
    }
};

static_assert(mesh::line_type<general_lines>);

// A kernel to read a listing with, or none for the general way alone.
using kernel_or_general = std::optional<kernels::line_kernel>;
inline constexpr kernel_or_general general_way = std::nullopt;

inline kernels::pass_outcome convert_with(kernel_or_general kernel, mesh::listing_reader& listing,
                                          mesh::mesh_writer& writer,
                                          kernels::pass_report& report) noexcept {
    if (!kernel) return kernels::pass_with<general_lines>(listing, writer, report);
    return kernels::convert_listing_with(*kernel, listing, writer, report);
}

}  // namespace test_support
