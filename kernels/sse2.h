#pragma once

// The SSE2 kernels, which every x86-64 processor runs: 16-byte loads give a
// line's bit masks for every byte class, line_form.h checks them, and the
// three numbers of a line are converted together.

#include "kernels/portable.h"
#include "kernels/x86_common.h"

#if MESH_CONVERT_X86_64

namespace mesh::x86 {

MESH_CONVERT_HOT_INLINE __m128i coordinate_digits_sse2(const char* semicolon, unsigned two_digits,
                                                       const kernel_constants& k) noexcept {
    const __m128i d = _mm_subs_epu8(loadu16(semicolon - 10), load16(k.zero_digits));
    const __m128i whole = _mm_and_si128(_mm_srli_si128(d, 1), load16(k.integer_digits[two_digits]));
    const __m128i decimals = _mm_and_si128(_mm_srli_si128(d, 2), load16(k.decimal_digits));
    return _mm_or_si128(whole, decimals);
}

MESH_CONVERT_HOT_INLINE const char* sse2_vertex(const char* first, const char* last,
                                                vertex& out) noexcept {
    const kernel_constants& k = constants();
    const char* const p = skip_indent(first);
    const __m128i b0 = loadu16(p), b1 = loadu16(p + 16), b2 = loadu16(p + 32);
    const auto mask = [&](const bytes32& c) {
        return equal16(b0, c) | equal16(b1, c) << 16 | equal16(b2, c) << 32;
    };
    line_form::vertex_masks m;
    m.semicolon = mask(k.semicolons);
    if (!line_form::has_vertex_field_lengths(m.semicolon)) return nullptr;
    m.point = mask(k.points);
    m.minus = mask(k.minuses);
    m.digit = digits16(b0, k) | digits16(b1, k) << 16 | digits16(b2, k) << 32;
    if (!line_form::is_vertex_form(m)) return nullptr;
    const auto f = line_form::vertex_layout_of(m);
    // Where the line goes on from, its reader finds the line feed in a byte or two.
    const char* const end = p + f.end[2] + 1;
    if (end >= last) return nullptr;
    const __m128i x = coordinate_digits_sse2(p + f.end[0], f.two_digits & 1, k);
    const __m128i y = coordinate_digits_sse2(p + f.end[1], f.two_digits >> 1 & 1, k);
    const __m128i z = coordinate_digits_sse2(p + f.end[2], f.two_digits >> 2, k);
    out = to_vertex(eight_digit_values(x, y, z, k), f.negative, k);
    return end;
}

MESH_CONVERT_HOT_INLINE const char* sse2_face(const char* first, const char* last,
                                              face& out) noexcept {
    const kernel_constants& k = constants();
    const char* const p = skip_indent(first);
    const __m128i b0 = loadu16(p), b1 = loadu16(p + 16);
    const auto mask = [&](const bytes32& c) { return equal16(b0, c) | equal16(b1, c) << 16; };
    line_form::face_masks m;
    m.line_feed = mask(k.line_feeds);
    m.comma = mask(k.commas);
    m.blank = mask(k.blanks);
    m.digit = digits16(b0, k) | digits16(b1, k) << 16;
    const auto f = line_form::find_face_fields(m, p[1]);
    const char* const line_feed = p + f.line_feed;
    if (!f.valid || line_feed >= last) return nullptr;
    const __m128i a = index_digits_of(p + f.end[0], f.length[0], k);
    const __m128i b = index_digits_of(p + f.end[1], f.length[1], k);
    const __m128i c = index_digits_of(p + f.end[2], f.length[2], k);
    out = to_face(eight_digit_values(a, b, c, k));
    return line_feed;
}

}  // namespace mesh::x86

namespace mesh {

// Lines out of the six-decimal form go to the portable reader.
struct sse2_lines {
    static constexpr bool reads_in_runs = true;  // see pass_loop.h
    MESH_CONVERT_HOT_INLINE static const char* vertex_line(const char* first, const char* last,
                                                           vertex& out) noexcept {
        if (const char* end = x86::sse2_vertex(first, last, out)) return end;
        return portable_lines::vertex_line(first, last, out);
    }
    MESH_CONVERT_HOT_INLINE static const char* face_line(const char* first, const char* last,
                                                         face& out) noexcept {
        if (const char* end = x86::sse2_face(first, last, out)) return end;
        return portable_lines::face_line(first, last, out);
    }
    // The kernel's own forms alone.
    static const char* own_vertex_line(const char* first, const char* last, vertex& out) noexcept {
        return x86::sse2_vertex(first, last, out);
    }
    static const char* own_face_line(const char* first, const char* last, face& out) noexcept {
        return x86::sse2_face(first, last, out);
    }
};

}  // namespace mesh

#endif
