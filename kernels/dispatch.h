#pragma once

// Each line kernel as a type with two static readers, which take a line as
// line_kernel.h describes. A reading loop written once over such a type and
// compiled for each kernel takes the kernel in whole, with no call per line.

#include "base/compiler.h"
#include "base/target.h"
#include "kernels/avx2.h"
#include "kernels/line_kernel.h"
#include "kernels/neon.h"
#include "kernels/portable.h"
#include "kernels/ssse3.h"
#include "mesh/mesh_types.h"

namespace mesh {

struct general_lines {
    template <class>
    static constexpr bool reads_in_runs = false;  // it takes no line itself
    static const char* vertex_line(const char*, const char*, vertex&) noexcept { return nullptr; }
    static const char* face_line(const char*, const char*, face&) noexcept { return nullptr; }
    static const char* own_vertex_line(const char*, const char*, vertex&) noexcept {
        return nullptr;
    }
    static const char* own_face_line(const char*, const char*, face&) noexcept { return nullptr; }
};

// Calls `f` with an object of the type of `kernel`; a kernel the build has
// not (the x86-64 ones on ARM64, NEON on x86-64) gets the portable one.
template <class F>
MESH_CONVERT_HOT_INLINE decltype(auto) with_line_kernel(line_kernel kernel, F&& f) noexcept {
    switch (kernel) {
        case line_kernel::general:
            return f(general_lines{});
        case line_kernel::portable:
            break;
#if MESH_CONVERT_X86_64
        case line_kernel::ssse3:
            return f(ssse3_lines{});
        case line_kernel::avx2:
            return f(avx2_lines{});
#else
        case line_kernel::ssse3:
        case line_kernel::avx2:
            break;
#endif
#if MESH_CONVERT_AARCH64
        case line_kernel::neon:
            return f(neon_lines{});
#else
        case line_kernel::neon:
            break;
#endif
    }
    return f(portable_lines{});
}

}  // namespace mesh
