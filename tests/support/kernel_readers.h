#pragma once

// The line kernels one by one, for the tests and the sweep that hold each to
// the general way; the tool itself reaches them only through a pass. Header
// only, so that the sweep, built without the tests, can take it too.

#include "base/target.h"
#include "kernels/arm/neon.h"
#include "kernels/line_kernel.h"
#include "kernels/pass_loop.h"
#include "kernels/portable/portable.h"
#include "kernels/x86/avx2.h"
#include "kernels/x86/ssse3.h"
#include "mesh/mesh_types.h"
#include "tests/support/general_pass.h"

namespace test_support {

// Calls `f` with an object of the type of `kernel`; a kernel the build has
// not (the x86-64 ones on ARM64, NEON on x86-64) gets the portable one.
template <class F>
decltype(auto) with_line_kernel(kernel_or_general kernel, F&& f) noexcept {
    if (!kernel) return f(test_support::general_lines{});
    switch (*kernel) {
        case kernels::line_kernel::portable:
            break;
#if MESH_CONVERT_X86_64
        case kernels::line_kernel::ssse3:
            return f(kernels::ssse3_lines{});
        case kernels::line_kernel::avx2:
            return f(kernels::avx2_lines{});
#else
        case kernels::line_kernel::ssse3:
        case kernels::line_kernel::avx2:
            break;
#endif
#if MESH_CONVERT_AARCH64
        case kernels::line_kernel::neon:
            return f(kernels::neon_lines{});
#else
        case kernels::line_kernel::neon:
            break;
#endif
    }
    return f(kernels::portable_lines{});
}

// One kernel's line readers. Each is handed a line from its start and the
// furthest its line feed can stand, with the bytes that the line source
// keeps readable around it (read_margins.h). When the line is in the
// kernel's form it stores the line's values and returns where reading
// stopped, no later than the line feed; otherwise it returns nullptr and
// stores nothing.
struct line_readers {
    const char* (*vertex_line)(const char* first, const char* last, mesh::vertex& out) noexcept;
    const char* (*face_line)(const char* first, const char* last, mesh::face& out) noexcept;
};

template <class Lines>
inline constexpr line_readers readers_for{
    [](const char* first, const char* last, mesh::vertex& out) noexcept {
        return Lines::read_line(first, last, out);
    },
    [](const char* first, const char* last, mesh::face& out) noexcept {
        return Lines::read_line(first, last, out);
    }};

// The same without the portable reader that takes the lines a vector
// kernel's own forms do not.
template <class Lines>
inline constexpr line_readers own_readers_for{
    [](const char* first, const char* last, mesh::vertex& out) noexcept {
        return Lines::read_own_form(first, last, out);
    },
    [](const char* first, const char* last, mesh::face& out) noexcept {
        return Lines::read_own_form(first, last, out);
    }};

// For every kernel but `general`, which has no shortcut; the kernel must run here.
inline const line_readers& readers_of(kernels::line_kernel kernel) noexcept {
    return with_line_kernel(
        kernel, [](auto lines) -> const line_readers& { return readers_for<decltype(lines)>; });
}

inline const line_readers& own_readers_of(kernels::line_kernel kernel) noexcept {
    return with_line_kernel(
        kernel, [](auto lines) -> const line_readers& { return own_readers_for<decltype(lines)>; });
}

}  // namespace test_support
