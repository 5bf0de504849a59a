#pragma once

// The SSSE3 kernels, for x86-64 processors without AVX2: SSSE3 has been in
// every one of the last fifteen years. A vertex field is read as the AVX2
// kernel reads it, in the window of sixteen bytes that ends with its ';',
// checked by byte class against a row of field_rows.h and its digits
// gathered by one byte shuffle, a window at a time; a face line's masks are
// checked by line_form.h with SSE2 alone. Each function that shuffles
// carries the target itself, so that code built for any x86-64 may call it
// where runs_here() says so.

#include "kernels/field_rows.h"
#include "kernels/portable.h"
#include "kernels/read_margins.h"
#include "kernels/vector_lines.h"
#include "kernels/x86_common.h"
#include "mesh/digit_words.h"

#if MESH_CONVERT_X86_64

#include <array>
#include <utility>

namespace mesh::x86 {

constexpr lanes<std::uint8_t, 16> nibble_row(std::uint8_t (*of)(unsigned)) noexcept {
    lanes<std::uint8_t, 16> t{};
    for (unsigned i = 0; i != 16; ++i)
        t.values[i] = of(i);
    return t;
}

// The byte classes of field_rows.h, for one window at a time.
struct ssse3_constants {
    lanes<std::uint8_t, 16> low_nibble_classes = nibble_row(field_rows::class_of_low_nibble);
    lanes<std::uint8_t, 16> high_nibble_classes = nibble_row(field_rows::class_of_high_nibble);
    lanes<std::uint8_t, 16> low_nibbles = splat<std::uint8_t, 16>(0x0f);
};

inline constexpr ssse3_constants ssse3_table{};

// A field's window checked against its row: a byte of no allowed class is
// 0. And its sixteen places gathered as digits.
struct field_reading {
    __m128i checked;
    __m128i digits;
};

MESH_CONVERT_SSSE3 MESH_CONVERT_HOT_INLINE field_reading
read_field(const char* semicolon, const field_rows::field_entry& e, unsigned blank_first,
           const ssse3_constants& t, const kernel_constants& k) noexcept {
    static_assert(15 <= read_margins::reach_before);
    const __m128i window = loadu16(semicolon - 15);
    const __m128i nibbles = load16(t.low_nibbles);
    const __m128i low = _mm_and_si128(window, nibbles);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(window, 4), nibbles);
    const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(load16(t.low_nibble_classes), low),
                                          _mm_shuffle_epi8(load16(t.high_nibble_classes), high));
    return {_mm_and_si128(classes, load16(e.classes[blank_first])),
            _mm_shuffle_epi8(_mm_subs_epu8(window, load16(k.zero_digits)), load16(e.places))};
}

// Sixteen places of each of a and b to their halves of eight: a's high and
// low, then b's. Quads are below 10^4, which a signed 16-bit lane holds.
MESH_CONVERT_SSSE3 MESH_CONVERT_HOT_INLINE __m128i halves_of(__m128i a, __m128i b,
                                                             const kernel_constants& k) noexcept {
    const __m128i tens = load16(k.tens_and_ones_bytes), hundreds = load16(k.hundreds_and_ones);
    const __m128i qa = _mm_madd_epi16(_mm_maddubs_epi16(a, tens), hundreds);
    const __m128i qb = _mm_madd_epi16(_mm_maddubs_epi16(b, tens), hundreds);
    return _mm_madd_epi16(_mm_packs_epi32(qa, qb), load16(k.ten_thousands_and_ones));
}

// The first two mantissas of such halves. Below 2^53 each is exact, and so
// are its high half's product and the sum.
MESH_CONVERT_HOT_INLINE __m128d mantissas_of(__m128i halves, const kernel_constants& k) noexcept {
    const __m128d high = _mm_cvtepi32_pd(_mm_shuffle_epi32(halves, 0x08));
    const __m128d low = _mm_cvtepi32_pd(_mm_shuffle_epi32(halves, 0x0d));
    return _mm_add_pd(_mm_mul_pd(high, _mm_load_pd(k.hundred_millions.values)), low);
}

// A vertex line's ';' and first '.' among its first 48 bytes from its first
// field on, which hold three fields of at most fifteen bytes and their ';':
// what both forms read first.
struct ssse3_vertex_start {
    const char* p;
    std::uint64_t semicolons;
    unsigned point;
};

MESH_CONVERT_HOT_INLINE ssse3_vertex_start
ssse3_start_of_vertex(const char* first, const kernel_constants& k) noexcept {
    const char* const p = skip_indent(first);
    static_assert(48 <= read_margins::longest_load);
    const __m128i b0 = loadu16(p), b1 = loadu16(p + 16), b2 = loadu16(p + 32);
    const auto mask = [&](const bytes32& c) {
        return equal16(b0, c) | equal16(b1, c) << 16 | equal16(b2, c) << 32;
    };
    return {p, mask(k.semicolons), static_cast<unsigned>(std::countr_zero(mask(k.points)))};
}

// Each field read in the window that ends at its ';', against the row that
// the first field's counts of decimals and exponent digits and its own
// length pick; 10^d and each exponent's power of ten within 10^22 are exact,
// so the one division or multiplication rounds as the general way does, and
// the conversion to float as its cast. The signs go on last; rounding is the
// same on both sides of zero, and a minus before zero gives negative zero.
template <bool with_exponent>
MESH_CONVERT_SSSE3 MESH_CONVERT_HOT_INLINE const char* read_ssse3_vertex_line(
    const char* p, const field_rows::field_form& f, const char* last, vertex& out) noexcept {
    using field_rows::longest_field;
    const kernel_constants& k = constants();
    const ssse3_constants& t = kept_in_memory(ssse3_table);
    if (!f.valid) return nullptr;
    // Where the line goes on from, its reader finds the line feed in a byte or two.
    const char* const end = p + f.end[2] + 1;
    if (end >= last) return nullptr;
    const unsigned blank2 = p[f.end[0] + 1] == ' ', blank3 = p[f.end[1] + 1] == ' ';
    const field_rows::field_entry* const entries =
        &field_rows::tables
             .fields[field_rows::form_number(f.exponent_digits, f.decimals) * (longest_field + 1)];
    const auto x = read_field(p + f.end[0], entries[f.length[0]], 0, t, k);
    const auto y = read_field(p + f.end[1], entries[f.length[1]], blank2, t, k);
    const auto z = read_field(p + f.end[2], entries[f.length[2]], blank3, t, k);
    const __m128i checked = _mm_min_epu8(_mm_min_epu8(x.checked, y.checked), z.checked);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(checked, _mm_setzero_si128())) != 0) return nullptr;

    const __m128d xy = mantissas_of(halves_of(x.digits, y.digits, k), k);
    const __m128d zz = mantissas_of(halves_of(z.digits, z.digits, k), k);
    __m128d xy_values, z_values;
    if constexpr (with_exponent) {
        const unsigned px = field_rows::offset_power(p + f.end[0], f.exponent_digits, f.decimals);
        const unsigned py = field_rows::offset_power(p + f.end[1], f.exponent_digits, f.decimals);
        const unsigned pz = field_rows::offset_power(p + f.end[2], f.exponent_digits, f.decimals);
        if ((px >= field_rows::scale_powers) | (py >= field_rows::scale_powers) |
            (pz >= field_rows::scale_powers))
            return nullptr;
        const auto& times = field_rows::tables.times;
        const auto& over = field_rows::tables.over;
        xy_values = _mm_div_pd(_mm_mul_pd(xy, _mm_setr_pd(times[px], times[py])),
                               _mm_setr_pd(over[px], over[py]));
        z_values = _mm_div_sd(_mm_mul_sd(zz, _mm_set_sd(times[pz])), _mm_set_sd(over[pz]));
    } else {
        const __m128d scale = _mm_set1_pd(digit_words::exact_powers[f.decimals]);
        xy_values = _mm_div_pd(xy, scale);
        z_values = _mm_div_sd(zz, scale);
    }
    const unsigned negative = unsigned{p[0] == '-'} |
                              unsigned{p[f.end[0] + 1 + blank2] == '-'} << 1 |
                              unsigned{p[f.end[1] + 1 + blank3] == '-'} << 2;
    const __m128 xyz = _mm_movelh_ps(_mm_cvtpd_ps(xy_values), _mm_cvtpd_ps(z_values));
    out = store_vertex(_mm_xor_ps(xyz, _mm_castsi128_ps(load16(k.signs[negative]))));
    return end;
}

// Kept out of the line loop, whose registers it would otherwise share; it
// takes the masks the plain form made and loads the line again, which costs
// less than keeping its bytes in registers on every line.
MESH_CONVERT_SSSE3 MESH_CONVERT_NOINLINE inline const char* ssse3_exponent_vertex(
    const char* p, std::uint64_t semicolons, unsigned point, const char* last,
    vertex& out) noexcept {
    const kernel_constants& k = constants();
    const __m128i lower = load16(k.lower_case);
    const auto letters = [&](const char* at) {
        return equal16(_mm_or_si128(loadu16(at), lower), k.letters_e);
    };
    const auto letter_e = static_cast<unsigned>(
        std::countr_zero(letters(p) | letters(p + 16) << 16 | letters(p + 32) << 32));
    return read_ssse3_vertex_line<true>(
        p, field_rows::field_form_of<true>(semicolons, point, letter_e), last, out);
}

// The plain form is tried first and alone, so that the lines of most
// listings do not pay for looking for an exponent; a line out of it by its
// counts alone, as most exponent lines are, goes on at once.
MESH_CONVERT_SSSE3 inline const char* ssse3_vertex(const char* first, const char* last,
                                                   vertex& out) noexcept {
    const ssse3_vertex_start s = ssse3_start_of_vertex(first, constants());
    const auto f = field_rows::field_form_of<false>(s.semicolons, s.point, 0);
    if (const char* end = read_ssse3_vertex_line<false>(s.p, f, last, out)) return end;
    return ssse3_exponent_vertex(s.p, s.semicolons, s.point, last, out);
}

// The face form's line, with `learn` told where its first number stands and
// where its indices do.
template <class Learn>
MESH_CONVERT_HOT_INLINE const char* read_ssse3_face(const char* first, const char* last, face& out,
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

MESH_CONVERT_HOT_INLINE const char* ssse3_face(const char* first, const char* last,
                                               face& out) noexcept {
    return read_ssse3_face(first, last, out, [](const char*, const line_form::face_layout&) {});
}

// A face line's shape, as avx2_face_shape keeps it, in two halves of
// sixteen bytes; each index is read again from the line, from where the
// line that left the shape had it.
struct ssse3_face_shape {
    __m128i low0, low1;
    __m128i range0, range1;
    __m128i digits_a, digits_b, digits_c;  // which of each index's eight bytes to keep
    unsigned after_a, after_b, after_c;    // the byte after each index
    unsigned line_feed;
};

MESH_CONVERT_HOT_INLINE ssse3_face_shape ssse3_empty_line_shape() noexcept {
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

MESH_CONVERT_HOT_INLINE ssse3_face_shape ssse3_shape_of(const char* first, const char* p,
                                                        const line_form::face_layout& f,
                                                        const kernel_constants& k) noexcept {
    const auto indent = static_cast<unsigned>(p - first);
    const unsigned line_feed = indent + f.line_feed;
    if (line_feed >= 32) return ssse3_empty_line_shape();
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
    ssse3_face_shape s;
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

MESH_CONVERT_HOT_INLINE const char* ssse3_face_keeping_shape(const char* first, const char* last,
                                                             face& out,
                                                             ssse3_face_shape& shape) noexcept {
    return read_ssse3_face(first, last, out, [&](const char* p, const line_form::face_layout& f) {
        shape = ssse3_shape_of(first, p, f, constants());
    });
}

MESH_CONVERT_HOT_INLINE const char* ssse3_face_again(const char* first,
                                                     const ssse3_face_shape& shape,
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

// Only for code compiled for SSSE3 itself, or called where runs_here() says
// so.
struct ssse3_lines : vector_lines<ssse3_lines> {
    MESH_CONVERT_SSSE3 static const char* own_vertex_line(const char* first, const char* last,
                                                          vertex& out) noexcept {
        return x86::ssse3_vertex(first, last, out);
    }
    static const char* own_face_line(const char* first, const char* last, face& out) noexcept {
        return x86::ssse3_face(first, last, out);
    }
    // In a run, a face line of a shape met before is read by that shape
    // (x86::ssse3_face_shape).
    using face_shape = x86::ssse3_face_shape;
    static face_shape empty_face_shape() noexcept { return x86::ssse3_empty_line_shape(); }
    static unsigned face_shape_slot(const char* first) noexcept {
        const x86::kernel_constants& k = x86::constants();
        const __m128i b0 = x86::loadu16(first), b1 = x86::loadu16(first + 16);
        return line_form::face_shape_slot(
            static_cast<std::uint32_t>(x86::digits16(b0, k) | x86::digits16(b1, k) << 16),
            static_cast<std::uint32_t>(x86::equal16(b0, k.line_feeds) |
                                       x86::equal16(b1, k.line_feeds) << 16));
    }
    static const char* face_line_again(const char* first, const face_shape& shape,
                                       face& out) noexcept {
        return x86::ssse3_face_again(first, shape, out);
    }
    static const char* own_face_line(const char* first, const char* last, face& out,
                                     face_shape& shape) noexcept {
        return x86::ssse3_face_keeping_shape(first, last, out, shape);
    }
};

}  // namespace mesh

#endif
