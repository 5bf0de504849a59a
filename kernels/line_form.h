#pragma once

// The exporters' line forms, checked on bit masks of a line's first bytes:
// bit i of a mask stands for byte i from where the line's first field starts.
// The vector kernels build the masks; the checks are plain bit arithmetic and
// shared by them. Each says where the numbers stand, or that the line strays
// from the form, which the general way then reads.

#include <bit>
#include <cstdint>

#include "base/compiler.h"

namespace mesh::line_form {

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

struct vertex_masks {
    std::uint64_t digit;
    std::uint64_t semicolon;
    std::uint64_t point;
    std::uint64_t minus;
};

// Each field of the form is 8 to 10 bytes long, which the ';' alone tell:
// most lines of other forms are turned away before the other masks are made.
MESH_CONVERT_HOT_INLINE bool has_vertex_field_lengths(std::uint64_t semicolon) noexcept {
    const std::uint64_t after1 = semicolon & (semicolon - 1);
    const std::uint64_t after2 = after1 & (after1 - 1);
    const auto e1 = static_cast<unsigned>(std::countr_zero(semicolon));
    const auto e2 = static_cast<unsigned>(std::countr_zero(after1));
    const auto e3 = static_cast<unsigned>(std::countr_zero(after2));
    // Each length apart: or-ing two of 0 to 2 can make 3.
    return (e1 - 8 <= 2) & (e2 - e1 - 9 <= 2) & (e3 - e2 - 9 <= 2);
}

// -d.dddddd; or -dd.dddddd; three times, each minus optional; the rest of
// the line is not read. Six decimals after one or two digits give a mantissa
// below 10^8 over 10^6: both exact doubles, so one division rounds as the
// general way does.
//
// Every check is a mask, none waits on another, and none is a branch: the
// line is in the form exactly when no stray bit is left.
MESH_CONVERT_HOT_INLINE bool is_vertex_form(const vertex_masks& m) noexcept {
    const std::uint64_t after1 = m.semicolon & (m.semicolon - 1);
    const std::uint64_t after2 = after1 & (after1 - 1);
    // Up to the third ';'; without one, all of it, whose bytes past the loaded
    // ones are of no class. A line feed in it is a stray like any other byte.
    const std::uint64_t region = after2 ^ (after2 - 1);
    const std::uint64_t ends = m.semicolon & region;
    const std::uint64_t starts = 1 | ((ends ^ (after2 & region)) << 1);
    const std::uint64_t points = ends >> 7;
    const std::uint64_t ones = ends >> 8;
    std::uint64_t decimals = (ends >> 1) | (ends >> 2) | (ends >> 3);
    decimals |= decimals >> 3;
    const std::uint64_t three_digits = m.digit & (m.digit << 1) & (m.digit << 2);
    const std::uint64_t strays = (m.minus & region & ~starts) | ((m.point & region) ^ points) |
                                 (region & ~(m.digit | ends | m.point | m.minus)) |
                                 (decimals & ~m.digit) | (ones & ~m.digit) | (ones & three_digits) |
                                 (ends & 0xff);
    return strays == 0;
}

// Where the numbers of a line in the form stand.
struct vertex_layout {
    unsigned end[3];      // each field's ';'
    unsigned two_digits;  // bit i where field i has two integer digits
    unsigned negative;    // bit i where field i has a minus
};

MESH_CONVERT_HOT_INLINE vertex_layout vertex_layout_of(const vertex_masks& m) noexcept {
    const std::uint64_t after1 = m.semicolon & (m.semicolon - 1);
    const std::uint64_t after2 = after1 & (after1 - 1);
    vertex_layout f;
    f.end[0] = static_cast<unsigned>(std::countr_zero(m.semicolon));
    f.end[1] = static_cast<unsigned>(std::countr_zero(after1));
    f.end[2] = static_cast<unsigned>(std::countr_zero(after2));
    // The tens stand nine before the ';', the sign at the field's start.
    const std::uint64_t digit_after = m.digit << 1;
    f.two_digits = static_cast<unsigned>((digit_after >> (f.end[0] - 8)) & 1) |
                   static_cast<unsigned>((digit_after >> (f.end[1] - 8)) & 1) << 1 |
                   static_cast<unsigned>((digit_after >> (f.end[2] - 8)) & 1) << 2;
    f.negative = static_cast<unsigned>(m.minus & 1) |
                 static_cast<unsigned>((m.minus >> (f.end[0] + 1)) & 1) << 1 |
                 static_cast<unsigned>((m.minus >> (f.end[1] + 1)) & 1) << 2;
    return f;
}

struct face_masks {
    std::uint64_t digit;
    std::uint64_t comma;
    std::uint64_t blank;
    std::uint64_t line_feed;
};

// d;i,i,i with one to five digits to each index, each after an optional
// blank, then anything that is no digit; the rest of the line is not read.
// `second` is the line's second byte, which must be the ';'. An index's
// length counts its blank, which reads as a leading zero.
struct face_layout {
    bool valid;
    unsigned end[3];  // the byte after each index
    unsigned length[3];
    unsigned line_feed;
};

MESH_CONVERT_HOT_INLINE face_layout find_face_fields(const face_masks& m, char second) noexcept {
    const std::uint64_t c1 = m.comma & (0 - m.comma);
    const std::uint64_t after1 = m.comma & (m.comma - 1);
    const std::uint64_t c2 = after1 & (0 - after1);
    // The blanks taken: one straight after the ';' and after each ','. Each
    // reads as a leading zero, so from here on it counts as a digit.
    const std::uint64_t blanks = m.blank & (4 | (c1 | c2) << 1);
    const std::uint64_t digits = m.digit | blanks;
    // Up to the second ',' every byte but the ';' and the two ',' is a digit;
    // without a second ',' that is all of the mask, whose bytes past the
    // loaded ones count as no digits.
    const std::uint64_t to_c2 = c2 ^ (c2 - 1);
    // The third index ends at the first byte after that which is no digit.
    const std::uint64_t beyond = ~(digits | to_c2);
    const std::uint64_t e3 = beyond & (0 - beyond);
    // The count is a digit, so that the first ',' stands past the ';'; each
    // index ends in a digit, not in its blank, and has at most five.
    const std::uint64_t two = m.digit & (m.digit << 1);
    const std::uint64_t six_digits = two & (two << 2) & (two << 4);
    const std::uint64_t strays =
        ((~digits & to_c2) ^ (2 | c1 | c2)) | ((1 | (c1 | c2 | e3) >> 1) & ~m.digit) |
        (six_digits & (e3 ^ (e3 - 1))) | static_cast<unsigned char>(second ^ ';');
    face_layout f;
    f.valid = (strays == 0) & (m.line_feed != 0);
    f.end[0] = static_cast<unsigned>(std::countr_zero(c1));
    f.end[1] = static_cast<unsigned>(std::countr_zero(c2));
    f.end[2] = static_cast<unsigned>(std::countr_zero(e3));
    f.length[0] = f.end[0] - 2;
    f.length[1] = f.end[1] - f.end[0] - 1;
    f.length[2] = f.end[2] - f.end[1] - 1;
    f.line_feed = static_cast<unsigned>(std::countr_zero(m.line_feed));
    return f;
}

}  // namespace mesh::line_form
