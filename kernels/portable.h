#pragma once

// The kernel of every processor without one of its own: eight digits at a
// time in a 64-bit word (digit_words.h).

#include "base/compiler.h"
#include "kernels/line_form.h"
#include "mesh/digit_words.h"
#include "mesh/mesh_types.h"

namespace mesh {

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

}  // namespace mesh
