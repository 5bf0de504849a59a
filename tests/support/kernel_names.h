#pragma once

// The line kernels by name, as the tests, the benchmarks and the fuzzer go
// through them one by one and report on each. Header only, so that the
// benchmarks and the fuzzer, built without the tests, can take it too.

#include <string_view>

#include "kernels/line_kernel.h"
#include "tests/support/general_pass.h"

namespace test_support {

// Every kernel that takes a shortcut, whether or not this processor runs it.
inline constexpr kernels::line_kernel shortcut_kernels[] = {
    kernels::line_kernel::portable, kernels::line_kernel::ssse3, kernels::line_kernel::avx2,
    kernels::line_kernel::neon};

inline std::string_view kernel_name(kernel_or_general kernel) noexcept {
    if (!kernel) return "general";
    switch (*kernel) {
        case kernels::line_kernel::portable:
            return "portable";
        case kernels::line_kernel::ssse3:
            return "SSSE3";
        case kernels::line_kernel::avx2:
            return "AVX2";
        case kernels::line_kernel::neon:
            return "NEON";
    }
    return "unknown";
}

}  // namespace test_support
