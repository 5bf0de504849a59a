#pragma once

// Each line kernel as a type with two static readers, as line_readers
// describes them. A reading loop written once over such a type and compiled
// for each kernel takes the kernel in whole, with no call per line.

#include "mesh/digit_words.h"
#include "mesh/line_form.h"
#include "mesh/line_kernel.h"
#include "mesh/mesh_types.h"
#include "mesh/x86_line_kernels.h"
#include "platform/compiler.h"

namespace mesh {

struct general_lines {
    static const char* vertex_line(const char*, const char*, vertex&) noexcept { return nullptr; }
    static const char* face_line(const char*, const char*, face&) noexcept { return nullptr; }
};

// A word of digits at a time, on any processor.
struct portable_lines {
    MESH_CONVERT_HOT_INLINE static const char* vertex_line(const char* first, const char* last,
                                                           vertex& out) noexcept {
        const char* const p = line_form::skip_indent(first);
        // The three numbers and their ';' fit well inside the line, so none of
        // them needs checking against its end.
        if (last - p < 3 * (digit_words::plain_room + 1)) return nullptr;
        // A ';' straight after each number rules out more digits and an exponent.
        const auto x = digit_words::plain_decimal(p);
        if (x.end == nullptr || *x.end != ';') return nullptr;
        const auto y = digit_words::plain_decimal(x.end + 1);
        if (y.end == nullptr || *y.end != ';') return nullptr;
        const auto z = digit_words::plain_decimal(y.end + 1);
        if (z.end == nullptr || *z.end != ';') return nullptr;
        out = {x.value, y.value, z.value};
        return z.end + 1;
    }

    MESH_CONVERT_HOT_INLINE static const char* face_line(const char* first, const char* last,
                                                         face& out) noexcept {
        const char* const p = line_form::skip_indent(first);
        if (last - p < 2 + 3 * (digit_words::plain_room + 1)) return nullptr;
        // One digit and ';' for the index count, then the indices with ',' between.
        if (static_cast<unsigned>(p[0] - '0') > 9 || p[1] != ';') return nullptr;
        const auto a = digit_words::plain_integer(p + 2);
        if (a.end == nullptr || *a.end != ',') return nullptr;
        const auto b = digit_words::plain_integer(a.end + 1);
        if (b.end == nullptr || *b.end != ',') return nullptr;
        const auto c = digit_words::plain_integer(b.end + 1);
        if (c.end == nullptr || static_cast<unsigned>(*c.end - '0') <= 9) return nullptr;
        out = {static_cast<count>(a.value & 0xffffu), static_cast<count>(b.value & 0xffffu),
               static_cast<count>(c.value & 0xffffu)};
        return c.end;
    }
};

#if MESH_CONVERT_X86_64
struct sse2_lines {
    MESH_CONVERT_HOT_INLINE static const char* vertex_line(const char* first, const char* last,
                                                           vertex& out) noexcept {
        return x86::sse2_vertex(first, last, out);
    }
    MESH_CONVERT_HOT_INLINE static const char* face_line(const char* first, const char* last,
                                                         face& out) noexcept {
        return x86::sse2_face(first, last, out);
    }
};

// Only for code compiled for AVX2 itself, or called where runs_here() says so.
struct avx2_lines {
    MESH_CONVERT_AVX2 static const char* vertex_line(const char* first, const char* last,
                                                     vertex& out) noexcept {
        return x86::avx2_vertex(first, last, out);
    }
    MESH_CONVERT_AVX2 static const char* face_line(const char* first, const char* last,
                                                   face& out) noexcept {
        return x86::avx2_face(first, last, out);
    }
};
#endif

// Calls `f` with an object of the type of `kernel`; where the build has no
// x86-64 kernels, those two get the portable one.
template <class F>
MESH_CONVERT_HOT_INLINE decltype(auto) with_line_kernel(line_kernel kernel, F&& f) noexcept {
    switch (kernel) {
        case line_kernel::general:
            return f(general_lines{});
        case line_kernel::portable:
            break;
#if MESH_CONVERT_X86_64
        case line_kernel::sse2:
            return f(sse2_lines{});
        case line_kernel::avx2:
            return f(avx2_lines{});
#else
        case line_kernel::sse2:
        case line_kernel::avx2:
            break;
#endif
    }
    return f(portable_lines{});
}

}  // namespace mesh
