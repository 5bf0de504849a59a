#pragma once

// The exporters' face line form, checked on bit masks of a line's first
// bytes: bit i of a mask stands for byte i from where the line's first field
// starts. The vector kernels build the masks; the checks are plain bit
// arithmetic and shared by them. They say where the numbers stand, or that
// the line strays from the form, which the general way then reads.

#include <bit>
#include <cstdint>

#include "base/compiler.h"

namespace kernels::line_form {

// Exporters indent lists with a blank or a tab or two; blanks before the
// first number change nothing, since the first field starts at the line's
// start. A line that starts with anything above a blank starts with its
// number, which one compare tells.
MESH_CONVERT_HOT_INLINE const char* skip_indent(const char* p) noexcept {
    if (static_cast<unsigned char>(*p) > ' ') return p;
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Two of a line's bit masks, as a vector kernel makes them.
struct mask_pair {
    std::uint64_t first;
    std::uint64_t second;
};

struct face_masks {
    std::uint64_t digit;
    std::uint64_t comma;
    std::uint64_t blank;
    std::uint64_t line_feed;
};

// d;i,i,i with one to seven bytes to each index, the first of which may be
// a blank, then anything that is no digit; the rest of the line is not read.
// `second` is the line's second byte, which must be the ';'. An index's
// length counts its blank, which reads as a leading zero; seven digits are
// still exact in every kernel's arithmetic, which takes them modulo 2^16 as
// the general way does.
struct face_layout {
    bool valid;
    unsigned end[3];  // the byte after each index
    unsigned length[3];
    unsigned line_feed;
};

inline constexpr unsigned longest_index = 7;

MESH_CONVERT_HOT_INLINE face_layout find_face_fields(const face_masks& m, char second) noexcept {
    // The bytes an index may hold: digits, and a blank straight after the
    // ';' or a ','. Every other byte ends a field, and so do the bytes past
    // the loaded ones; the line feed among the loaded ones ends the last.
    const std::uint64_t ends = ~(m.digit | (m.blank & ((m.comma | 2) << 1)));
    // With a digit for the count, the first end is its ';'; the next two must
    // be the ',' after the first two indices, and the one after them ends the
    // third, whatever it is.
    const std::uint64_t after_count = ends & (ends - 1);
    const std::uint64_t after_first = after_count & (after_count - 1);
    const std::uint64_t after_second = after_first & (after_first - 1);
    const std::uint64_t commas =
        (after_count & (0 - after_count)) | (after_first & (0 - after_first));
    const std::uint64_t third = after_second & (0 - after_second);
    // The count and each index end in a digit, not in a blank or nothing.
    const std::uint64_t strays = (commas & ~m.comma) | ((1 | (commas | third) >> 1) & ~m.digit) |
                                 static_cast<unsigned char>(second ^ ';');
    face_layout f;
    f.end[0] = static_cast<unsigned>(std::countr_zero(after_count));
    f.end[1] = static_cast<unsigned>(std::countr_zero(after_first));
    f.end[2] = static_cast<unsigned>(std::countr_zero(after_second));
    f.length[0] = f.end[0] - 2;
    f.length[1] = f.end[1] - f.end[0] - 1;
    f.length[2] = f.end[2] - f.end[1] - 1;
    f.line_feed = static_cast<unsigned>(std::countr_zero(m.line_feed));
    f.valid = (strays == 0) & (m.line_feed != 0) &
              ((f.length[0] | f.length[1] | f.length[2]) <= longest_index);
    return f;
}

// What a vector kernel reads a face line's shape by, for every kernel alike.
struct alignas(32) shape_tables {
    // From byte 64 less a shape's end on, all ones for the bytes from its end.
    std::uint8_t past_end[128];
    // Where each of an index's eight places takes its byte from among the
    // line's first 32, by the byte after the index and its length (row =
    // after * 8 + length): its digits at the end, no byte (all ones) before.
    std::uint8_t index_shuffles[32 * (longest_index + 1)][8];
};

constexpr shape_tables make_shape_tables() noexcept {
    shape_tables t{};
    for (unsigned i = 0; i != 128; ++i)
        t.past_end[i] = i >= 64 ? 0xff : 0;
    for (unsigned row = 0; row != 32 * (longest_index + 1); ++row) {
        const unsigned after = row / (longest_index + 1), length = row % (longest_index + 1);
        for (unsigned place = 0; place != 8; ++place)
            t.index_shuffles[row][place] =
                place + length >= 8 ? static_cast<std::uint8_t>(after + place - 8) : 0xff;
    }
    return t;
}

inline constexpr shape_tables shapes = make_shape_tables();

}  // namespace kernels::line_form
