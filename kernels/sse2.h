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
    const __m128i b0 = loadu16(p), b1 = loadu16(p + 16);
    const auto mask = [&](const bytes32& c) { return equal16(b0, c) | equal16(b1, c) << 16; };
    line_form::vertex_masks m;
    // The longest line of the form has its last ';' at byte 32, the one byte
    // of it past the loads; any other past them is of no class, a stray.
    m.semicolon = mask(k.semicolons) | std::uint64_t{p[32] == ';'} << 32;
    if (!line_form::has_vertex_field_lengths(m.semicolon)) return nullptr;
    m.point = mask(k.points);
    m.minus = mask(k.minuses);
    m.digit = digits16(b0, k) | digits16(b1, k) << 16;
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

// The face form's line, with `learn` told where its first number stands and
// where its indices do.
template <class Learn>
MESH_CONVERT_HOT_INLINE const char* read_sse2_face(const char* first, const char* last, face& out,
                                                   Learn&& learn) noexcept {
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
    learn(p, f);
    return line_feed;
}

MESH_CONVERT_HOT_INLINE const char* sse2_face(const char* first, const char* last,
                                              face& out) noexcept {
    return read_sse2_face(first, last, out, [](const char*, const line_form::face_layout&) {});
}

// A face line's shape, as avx2_face_shape keeps it, in two halves of
// sixteen bytes; with no byte shuffle, each index is read again from the
// line, from where the line before had it.
struct sse2_face_shape {
    __m128i low0, low1;
    __m128i range0, range1;
    __m128i digits_a, digits_b, digits_c;  // which of each index's eight bytes to keep
    unsigned after_a, after_b, after_c;    // the byte after each index
    unsigned line_feed;
};

MESH_CONVERT_HOT_INLINE sse2_face_shape sse2_empty_line_shape() noexcept {
    const kernel_constants& k = constants();
    const __m128i none = _mm_setzero_si128();
    return {load16(k.empty_line_low),
            _mm_setzero_si128(),
            load16(k.empty_line_range),
            _mm_set1_epi8(-1),
            none,
            none,
            none,
            8,
            8,
            8,
            0};
}

MESH_CONVERT_HOT_INLINE sse2_face_shape sse2_shape_of(const char* first, const char* p,
                                                      const line_form::face_layout& f,
                                                      const kernel_constants& k) noexcept {
    const auto indent = static_cast<unsigned>(p - first);
    const unsigned line_feed = indent + f.line_feed;
    if (line_feed >= 32) return sse2_empty_line_shape();
    const auto halves = [&](unsigned at, __m128i& low, __m128i& range) {
        const __m128i b = loadu16(first + at);
        const __m128i digits =
            _mm_cmplt_epi8(_mm_add_epi8(b, load16(k.digit_shift)), load16(k.past_digits));
        const __m128i past = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(k.past_line_feed.values + 31 - line_feed + at));
        const __m128i kept =
            _mm_or_si128(_mm_andnot_si128(digits, b), _mm_and_si128(digits, load16(k.zero_digits)));
        low = _mm_andnot_si128(past, kept);
        range = _mm_or_si128(_mm_and_si128(digits, load16(k.nines)), past);
    };
    sse2_face_shape s;
    halves(0, s.low0, s.range0);
    halves(16, s.low1, s.range1);
    s.digits_a = index_kept(f.length[0], k);
    s.digits_b = index_kept(f.length[1], k);
    s.digits_c = index_kept(f.length[2], k);
    s.after_a = indent + f.end[0];
    s.after_b = indent + f.end[1];
    s.after_c = indent + f.end[2];
    s.line_feed = line_feed;
    return s;
}

MESH_CONVERT_HOT_INLINE const char* sse2_face_keeping_shape(const char* first, const char* last,
                                                            face& out,
                                                            sse2_face_shape& shape) noexcept {
    return read_sse2_face(first, last, out, [&](const char* p, const line_form::face_layout& f) {
        shape = sse2_shape_of(first, p, f, constants());
    });
}

MESH_CONVERT_HOT_INLINE const char* sse2_face_again(const char* first, const sse2_face_shape& shape,
                                                    face& out) noexcept {
    const kernel_constants& k = constants();
    const __m128i strays =
        _mm_or_si128(_mm_subs_epu8(_mm_sub_epi8(loadu16(first), shape.low0), shape.range0),
                     _mm_subs_epu8(_mm_sub_epi8(loadu16(first + 16), shape.low1), shape.range1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(strays, _mm_setzero_si128())) != 0xffff) return nullptr;
    out = to_face(eight_digit_values(index_digits_of(first + shape.after_a, shape.digits_a, k),
                                     index_digits_of(first + shape.after_b, shape.digits_b, k),
                                     index_digits_of(first + shape.after_c, shape.digits_c, k), k));
    return first + shape.line_feed;
}

}  // namespace mesh::x86

namespace mesh {

// Lines out of the six-decimal form go to the portable reader.
struct sse2_lines {
    template <class>
    static constexpr bool reads_in_runs = true;  // see pass_loop.h
    MESH_CONVERT_HOT_INLINE static const char* vertex_line(const char* first, const char* last,
                                                           vertex& out) noexcept {
        if (const char* end = x86::sse2_vertex(first, last, out)) return end;
        return portable_lines::other_vertex_line(first, last, out);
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
    // In a run, a face line of the shape of the one before is read by that
    // shape (x86::sse2_face_shape).
    using face_shape = x86::sse2_face_shape;
    static face_shape empty_face_shape() noexcept { return x86::sse2_empty_line_shape(); }
    static const char* face_line_again(const char* first, const face_shape& shape,
                                       face& out) noexcept {
        return x86::sse2_face_again(first, shape, out);
    }
    static const char* own_face_line(const char* first, const char* last, face& out,
                                     face_shape& shape) noexcept {
        return x86::sse2_face_keeping_shape(first, last, out, shape);
    }
};

}  // namespace mesh

#endif
