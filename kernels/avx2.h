#pragma once

// The AVX2 kernels, chosen where the processor has AVX2 with BMI1 and BMI2
// and the system saves the wide registers (line_kernel.cpp). Two 32-byte
// loads give a vertex line's ';' mask (a face line's masks take one, its
// line feed's among them). Each vertex field is then
// read in the window of sixteen bytes that ends with its ';': every byte's
// class, found with two nibble lookups, is checked against a row that the
// count of decimals and the field's length pick, the three windows in one
// test, and one shuffle gathers the digits. Each function carries the
// target itself, so that code built for any x86-64 may call it where
// runs_here() says so.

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

// The vertex forms the AVX2 kernel takes itself: those of field_rows.h.
using field_rows::field_entry;
using field_rows::field_form;
using field_rows::form_number;
using field_rows::longest_field;
using field_rows::most_decimals;
using field_rows::most_exponent_digits;
namespace byte_class = field_rows::byte_class;

using field_rows::greatest_power;

// Both halves alike, for lookups in each 16-byte lane.
constexpr lanes<std::uint8_t, 32> nibble_classes(std::uint8_t (*of)(unsigned)) noexcept {
    lanes<std::uint8_t, 32> t{};
    for (unsigned i = 0; i != 32; ++i)
        t.values[i] = of(i % 16);
    return t;
}

// Each window's exponent moved to its last four bytes: the sign, then the
// digits, right-aligned. Both halves alike; numbered by the count of digits.
constexpr lanes<std::uint8_t, 32> exponent_places_of(unsigned digits) noexcept {
    lanes<std::uint8_t, 32> t = splat<std::uint8_t, 32>(0x80);
    if (digits == 0) return t;
    for (unsigned half = 0; half != 32; half += 16) {
        t.values[half + 12] = static_cast<std::uint8_t>(14 - digits);
        for (unsigned i = 0; i != digits; ++i)
            t.values[half + 15 - i] = static_cast<std::uint8_t>(14 - i);
    }
    return t;
}

using field_rows::every_row;

// The places of an index's digits in eight bytes, by the byte after it and
// its length (row = after * 8 + length): its digits stand at the end, from
// the line's first sixteen bytes in the row's first half, from the next
// sixteen in its second; every other place reads as a zero.
constexpr lanes<std::uint8_t, 16> index_places_of(unsigned row) noexcept {
    const unsigned after = row / (line_form::longest_index + 1);
    const unsigned length = row % (line_form::longest_index + 1);
    lanes<std::uint8_t, 16> t = splat<std::uint8_t, 16>(0x80);
    for (unsigned place = 8 - length; place != 8; ++place) {
        if (after + place < 8) continue;
        const unsigned from = after + place - 8;
        if (from < 16)
            t.values[place] = static_cast<std::uint8_t>(from);
        else
            t.values[8 + place] = static_cast<std::uint8_t>(from - 16);
    }
    return t;
}

// The shared constants and the vertex kernel's, in one table that one pointer reaches.
struct avx2_constants : kernel_constants {
    lanes<std::uint8_t, 32> low_nibble_classes = nibble_classes(field_rows::class_of_low_nibble);
    lanes<std::uint8_t, 32> high_nibble_classes = nibble_classes(field_rows::class_of_high_nibble);
    bytes32 low_nibbles = splat<std::int8_t, 32>(0x0f);
    std::array<lanes<double, 4>, most_decimals + 1> decimal_scales =
        every_row([](unsigned d) { return splat<double, 4>(digit_words::exact_powers[d]); },
                  std::make_index_sequence<most_decimals + 1>{});
    // Each coordinate's eight high places, then its eight low ones.
    lanes<std::int32_t, 8> high_then_low_places = {{0, 4, 2, 6, 1, 5, 3, 7}};
    std::array<lanes<std::uint8_t, 32>, most_exponent_digits + 1> exponent_places =
        every_row(exponent_places_of, std::make_index_sequence<most_exponent_digits + 1>{});
    // An exponent's three digits, in the last three of four bytes.
    lanes<std::int8_t, 32> exponent_weights = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 10, 1,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 10, 1}};
    lanes<std::int16_t, 16> ones = splat<std::int16_t, 16>(1);
    lanes<std::int32_t, 8> powers_in_order = {{3, 7, 2, 2, 0, 0, 0, 0}};
    lanes<std::uint8_t, 32> minus_classes = splat<std::uint8_t, 32>(byte_class::minus);

    // The face kernel's shapes (avx2_face_shape).
    std::array<lanes<std::uint8_t, 16>, 32 * (line_form::longest_index + 1)> index_places =
        every_row(index_places_of, std::make_index_sequence<32 * (line_form::longest_index + 1)>{});
    lanes<std::uint8_t, 32> no_places = splat<std::uint8_t, 32>(0x80);
};

inline constexpr avx2_constants avx2_table{};

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i load32(const void* table) noexcept {
    return _mm256_load_si256(static_cast<const __m256i*>(table));
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i loadu32(const char* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE std::uint64_t equal32(__m256i bytes,
                                                                const bytes32& c) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, load32(&c))));
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE std::uint64_t digits32(
    __m256i bytes, const kernel_constants& c) noexcept {
    const __m256i shifted = _mm256_add_epi8(bytes, load32(&c.digit_shift));
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(load32(&c.past_digits), shifted)));
}

// The same with AVX2, a and b side by side in `ab`.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m128i
eight_digit_values_avx2(__m256i digits, const kernel_constants& k) noexcept {
    const __m256i pairs = _mm256_maddubs_epi16(digits, load32(&k.tens_and_ones_bytes));
    const __m256i quads = _mm256_madd_epi16(pairs, load32(&k.hundreds_and_ones));
    const __m256i values =
        _mm256_madd_epi16(_mm256_packus_epi32(quads, quads), load32(&k.ten_thousands_and_ones));
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(values, load32(&k.first_of_each_lane)));
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i side_by_side(__m128i ab, __m128i c) noexcept {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(ab), c, 1);
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i classes32(__m256i bytes,
                                                            const avx2_constants& k) noexcept {
    const __m256i nibbles = load32(&k.low_nibbles);
    const __m256i low = _mm256_and_si256(bytes, nibbles);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibbles);
    return _mm256_and_si256(_mm256_shuffle_epi8(load32(&k.low_nibble_classes), low),
                            _mm256_shuffle_epi8(load32(&k.high_nibble_classes), high));
}

// Sixteen places to a mantissa in two halves of eight. Below 2^53 the
// mantissa is exact, and so are the high half's product and the sum.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256d mantissas_of(__m256i xy, __m128i z,
                                                               const avx2_constants& k) noexcept {
    const __m256i tens = load32(&k.tens_and_ones_bytes);
    const __m256i hundreds = load32(&k.hundreds_and_ones);
    const __m256i quads_xy = _mm256_madd_epi16(_mm256_maddubs_epi16(xy, tens), hundreds);
    const __m256i quads_z =
        _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_zextsi128_si256(z), tens), hundreds);
    // x's halves then z's in the low lane, y's in the high one.
    const __m256i eights = _mm256_madd_epi16(_mm256_packus_epi32(quads_xy, quads_z),
                                             load32(&k.ten_thousands_and_ones));
    const __m256i halves = _mm256_permutevar8x32_epi32(eights, load32(&k.high_then_low_places));
    const __m256d high = _mm256_cvtepi32_pd(_mm256_castsi256_si128(halves));
    const __m256d low = _mm256_cvtepi32_pd(_mm256_extracti128_si256(halves, 1));
    return _mm256_add_pd(_mm256_mul_pd(high, _mm256_load_pd(k.hundred_millions.values)), low);
}

// Each mantissa's sign bit, set where its field's checked classes hold a
// minus: only a field's own bytes keep any class but `any`, so a minus of
// the field before, in the same window, counts for nothing. Rounding is the
// same on both sides of zero, so the sign may go on before the scaling, and a
// minus before zero gives negative zero.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256d signed_mantissas(
    __m256d mantissas, __m256i checked_xy, __m256i checked_zz, const avx2_constants& k) noexcept {
    const __m256i minus = load32(&k.minus_classes);
    // Each half's minus, 0 or `byte_class::minus`, summed by eight bytes.
    const __m256i xy = _mm256_sad_epu8(_mm256_and_si256(checked_xy, minus), _mm256_setzero_si256());
    const __m256i zz = _mm256_sad_epu8(_mm256_and_si256(checked_zz, minus), _mm256_setzero_si256());
    // x, z, y, z, then x, y, z, z.
    const __m256i sums =
        _mm256_add_epi64(_mm256_unpacklo_epi64(xy, zz), _mm256_unpackhi_epi64(xy, zz));
    const __m256i signs = _mm256_slli_epi64(_mm256_permute4x64_epi64(sums, 0xf8), 61);
    return _mm256_xor_pd(mantissas, _mm256_castsi256_pd(signs));
}

// The values, each rounded once as a double, to floats as a cast rounds them.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE vertex to_vertex_avx2(__m256d values) noexcept {
    return store_vertex(_mm256_cvtpd_ps(values));
}

// Each field checked in the window that ends at its ';' against the row of
// the form and its length, and its digits gathered, with its sign; false
// when one strays.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE bool read_fields(const char* p, const field_form& f,
                                                           __m256d& mantissas,
                                                           const avx2_constants& k) noexcept {
    if (!f.valid) return false;
    const unsigned blank2 = p[f.end[0] + 1] == ' ', blank3 = p[f.end[1] + 1] == ' ';
    static_assert(15 <= read_margins::reach_before);
    const __m256i xy = side_by_side(loadu16(p + f.end[0] - 15), loadu16(p + f.end[1] - 15));
    // z in both halves, so that a stray byte in either window shows in one test.
    const __m256i zz = _mm256_broadcastsi128_si256(loadu16(p + f.end[2] - 15));
    const field_entry* const entries =
        &field_rows::tables
             .fields[form_number(f.exponent_digits, f.decimals) * (longest_field + 1)];
    const field_entry &e1 = entries[f.length[0]], &e2 = entries[f.length[1]],
                      &e3 = entries[f.length[2]];
    const __m256i allowed_xy = side_by_side(load16(e1.classes[0]), load16(e2.classes[blank2]));
    const __m256i allowed_zz = _mm256_broadcastsi128_si256(load16(e3.classes[blank3]));
    const __m256i checked_xy = _mm256_and_si256(classes32(xy, k), allowed_xy);
    const __m256i checked_zz = _mm256_and_si256(classes32(zz, k), allowed_zz);
    const __m256i strays =
        _mm256_cmpeq_epi8(_mm256_min_epu8(checked_xy, checked_zz), _mm256_setzero_si256());
    if (!_mm256_testz_si256(strays, strays)) return false;

    const __m256i zeros = load32(&k.zero_digits);
    const __m256i xy_places = _mm256_shuffle_epi8(
        _mm256_subs_epu8(xy, zeros), side_by_side(load16(e1.places), load16(e2.places)));
    const __m128i z_places = _mm_shuffle_epi8(
        _mm_subs_epu8(_mm256_castsi256_si128(zz), load16(k.zero_digits)), load16(e3.places));
    mantissas = signed_mantissas(mantissas_of(xy_places, z_places, k), checked_xy, checked_zz, k);
    return true;
}

// Each window's power of ten less the decimals, offset by the greatest
// power, in its half's last 32-bit lane.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i offset_powers(__m256i exponents, __m256i offset,
                                                                const avx2_constants& k) noexcept {
    const __m256i digits = _mm256_subs_epu8(exponents, load32(&k.zero_digits));
    const __m256i value = _mm256_madd_epi16(
        _mm256_maddubs_epi16(digits, load32(&k.exponent_weights)), load32(&k.ones));
    // The sign's byte is the lane's lowest: all ones for a minus.
    const __m256i minus = _mm256_srai_epi32(
        _mm256_slli_epi32(_mm256_cmpeq_epi8(exponents, load32(&k.minuses)), 24), 31);
    return _mm256_add_epi32(_mm256_sub_epi32(_mm256_xor_si256(value, minus), minus), offset);
}

// With an exponent, each mantissa is multiplied or divided by its own power
// of ten; both are exact doubles within 10^22, so the one rounding is the
// general way's. False for a power beyond that.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE bool scaled_by_exponents(
    const char* p, const field_form& f, __m256d& values, const avx2_constants& k) noexcept {
    const __m256i places = load32(&k.exponent_places[f.exponent_digits]);
    const __m256i offset = _mm256_set1_epi32(static_cast<int>(greatest_power - f.decimals));
    const __m256i xy = offset_powers(
        _mm256_shuffle_epi8(side_by_side(loadu16(p + f.end[0] - 15), loadu16(p + f.end[1] - 15)),
                            places),
        offset, k);
    const __m256i z = offset_powers(
        _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(loadu16(p + f.end[2] - 15)), places),
        offset, k);
    // x, y and z, then z again, which only stands in the unused lane.
    const __m128i powers = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
        _mm256_blend_epi32(xy, _mm256_shuffle_epi32(z, 0xff), 0x04), load32(&k.powers_in_order)));
    const __m128i greatest = _mm_set1_epi32(2 * greatest_power);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_min_epu32(powers, greatest), powers)) != 0xffff)
        return false;
    // With every lane masked in and a source of zeros: GCC's own gather
    // starts from an undefined vector, which its warnings take for unset.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d times = _mm256_mask_i32gather_pd(_mm256_setzero_pd(),
                                                   field_rows::tables.times.data(), powers, all, 8);
    const __m256d over = _mm256_mask_i32gather_pd(_mm256_setzero_pd(),
                                                  field_rows::tables.over.data(), powers, all, 8);
    values = _mm256_div_pd(_mm256_mul_pd(values, times), over);
    return true;
}

// A vertex line's first 32 bytes from its first field on, and its ';' and
// first '.' among 64: what both forms read first.
struct vertex_start {
    const char* p;
    __m256i bytes;
    std::uint64_t semicolons;
    unsigned point;
};

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE vertex_start
start_of_vertex(const char* first, const avx2_constants& k) noexcept {
    const char* const p = skip_indent(first);
    static_assert(2 * 32 <= read_margins::longest_load);
    const __m256i b0 = loadu32(p), b1 = loadu32(p + 32);
    return {p, b0, equal32(b0, k.semicolons) | equal32(b1, k.semicolons) << 32,
            static_cast<unsigned>(std::countr_zero(equal32(b0, k.points)))};
}

template <bool with_exponent>
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE const char* read_vertex_line(const vertex_start& s,
                                                                       const char* last,
                                                                       vertex& out) noexcept {
    const avx2_constants& k = kept_in_memory(avx2_table);
    const char* const p = s.p;
    unsigned letter_e = 0;
    if constexpr (with_exponent)
        letter_e = static_cast<unsigned>(std::countr_zero(
            equal32(_mm256_or_si256(s.bytes, load32(&k.lower_case)), k.letters_e)));
    const field_form f = field_rows::field_form_of<with_exponent>(s.semicolons, s.point, letter_e);
    __m256d values;
    // The rows rule out a line feed in the fields; where the line goes on
    // from there, its reader finds in a byte or two.
    const char* const end = p + f.end[2] + 1;
    if (!read_fields(p, f, values, k) | (end >= last)) return nullptr;
    if constexpr (with_exponent) {
        if (!scaled_by_exponents(p, f, values, k)) return nullptr;
    } else {
        // Mantissas and 10^d are exact doubles: one division rounds as the
        // general way does.
        values = _mm256_div_pd(values, _mm256_load_pd(k.decimal_scales[f.decimals].values));
    }
    out = to_vertex_avx2(values);
    return end;
}

// Kept out of the line loop, whose registers it would otherwise share; it
// takes what the plain form read, in registers.
MESH_CONVERT_AVX2 MESH_CONVERT_NOINLINE inline const char* avx2_exponent_vertex(
    const char* p, __m256i bytes, std::uint64_t semicolons, unsigned point, const char* last,
    vertex& out) noexcept {
    return read_vertex_line<true>({p, bytes, semicolons, point}, last, out);
}

// The plain form is tried first and alone, so that the lines of most
// listings do not pay for looking for an exponent. Most exponent lines are
// out of the plain form by their counts alone and go on from there: tested
// apart, with a call of its own, that costs the line loop fewer instructions
// than one call after the plain form fails (measured, 12.73 M against 13.06 M
// for the largest listing).
MESH_CONVERT_AVX2 inline const char* avx2_vertex(const char* first, const char* last,
                                                 vertex& out) noexcept {
    const vertex_start s = start_of_vertex(first, kept_in_memory(avx2_table));
    if (!field_rows::field_form_of<false>(s.semicolons, s.point, 0).valid)
        return avx2_exponent_vertex(s.p, s.bytes, s.semicolons, s.point, last, out);
    if (const char* end = read_vertex_line<false>(s, last, out)) return end;
    return avx2_exponent_vertex(s.p, s.bytes, s.semicolons, s.point, last, out);
}

// Where a face line's indices stand, from its first number on.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE line_form::face_layout face_layout_at(
    const char* p, const kernel_constants& k) noexcept {
    const __m256i b = loadu32(p);
    line_form::face_masks m;
    m.line_feed = equal32(b, k.line_feeds);
    m.comma = equal32(b, k.commas);
    m.blank = equal32(b, k.blanks);
    m.digit = digits32(b, k);
    return line_form::find_face_fields(m, p[1]);
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE face face_at(const char* p,
                                                       const line_form::face_layout& f,
                                                       const kernel_constants& k) noexcept {
    const __m128i ia = index_window(p + f.end[0], index_kept(f.length[0], k));
    const __m128i ib = index_window(p + f.end[1], index_kept(f.length[1], k));
    const __m128i ic = index_window(p + f.end[2], index_kept(f.length[2], k));
    const __m256i digits =
        _mm256_subs_epu8(side_by_side(_mm_unpacklo_epi64(ia, ib), ic), load32(&k.zero_digits));
    return to_face(eight_digit_values_avx2(digits, k));
}

MESH_CONVERT_AVX2 inline const char* avx2_face(const char* first, const char* last,
                                               face& out) noexcept {
    const kernel_constants& k = constants();
    const char* const p = skip_indent(first);
    const auto f = face_layout_at(p, k);
    const char* const line_feed = p + f.line_feed;
    if (!f.valid || line_feed >= last) return nullptr;
    out = face_at(p, f, k);
    return line_feed;
}

// A face line's shape, kept in the pass's table in the slot its bytes pick
// (line_form::face_shape_slot()): a mesh's face lines come in a few dozen
// shapes, one for each mix of index widths, and a line of a shape met before
// is read from its bytes alone, by the places found for the line that left
// it, whatever the lines between. Each of the first 32 bytes less `low`
// must be at most `range`: a digit where the shape had one, the same byte
// where it had any other up to its line feed, anything after. The face form
// looks at no more than whether each byte is a digit and which other byte it
// is, so a line of the same shape reads as avx2_face() would read it.
struct avx2_face_shape {
    __m256i low;
    __m256i range;
    // The digits' places among the first sixteen bytes, and among the next.
    __m256i places_low;
    __m256i places_high;
    unsigned line_feed;
};

// Before any line is learnt, an empty line's: it reads as no indices, which
// the general way reads as a face of zeros.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE avx2_face_shape empty_line_shape() noexcept {
    const avx2_constants& k = kept_in_memory(avx2_table);
    return {load32(&k.empty_line_low), load32(&k.empty_line_range), load32(&k.no_places),
            load32(&k.no_places), 0};
}

// The shape of a line in the face form whose first number stands `indent`
// bytes in and whose line feed is among its first 32 bytes.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE avx2_face_shape
shape_of(const char* first, unsigned indent, const line_form::face_layout& f) noexcept {
    const avx2_constants& k = kept_in_memory(avx2_table);
    const unsigned line_feed = indent + f.line_feed;
    const __m256i b = loadu32(first);
    const __m256i digits =
        _mm256_cmpgt_epi8(load32(&k.past_digits), _mm256_add_epi8(b, load32(&k.digit_shift)));
    const __m256i past = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(k.past_line_feed.values + 31 - line_feed));
    avx2_face_shape s;
    s.low = _mm256_andnot_si256(past, _mm256_blendv_epi8(b, load32(&k.zero_digits), digits));
    s.range = _mm256_or_si256(_mm256_and_si256(digits, load32(&k.nines)), past);
    const auto places = [&](unsigned i) {
        return load16(
            k.index_places[(indent + f.end[i]) * (line_form::longest_index + 1) + f.length[i]]);
    };
    const __m128i a = places(0), b2 = places(1), c = places(2);
    // The third index's places stand twice in the high lane, once from the
    // wrong half, for a fourth value that is never read.
    s.places_low = side_by_side(_mm_unpacklo_epi64(a, b2), c);
    s.places_high = side_by_side(_mm_unpackhi_epi64(a, b2), _mm_shuffle_epi32(c, 0x4e));
    s.line_feed = line_feed;
    return s;
}

// The indices of a line of the shape, from its bytes less the shape's `low`.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE face face_by_shape(__m256i values,
                                                             const avx2_face_shape& shape,
                                                             const kernel_constants& k) noexcept {
    const __m256i digits = _mm256_or_si256(
        _mm256_shuffle_epi8(_mm256_permute4x64_epi64(values, 0x44), shape.places_low),
        _mm256_shuffle_epi8(_mm256_permute4x64_epi64(values, 0xee), shape.places_high));
    return to_face(eight_digit_values_avx2(digits, k));
}

// avx2_face(), which also keeps the line's shape and reads the indices by
// it, at about the cost of reading them apart.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE const char* avx2_face_keeping_shape(
    const char* first, const char* last, face& out, avx2_face_shape& shape) noexcept {
    const kernel_constants& k = constants();
    const char* const p = skip_indent(first);
    const auto f = face_layout_at(p, k);
    const char* const line_feed = p + f.line_feed;
    if (!f.valid || line_feed >= last) return nullptr;
    const auto indent = static_cast<unsigned>(p - first);
    if (indent + f.line_feed >= 32) [[unlikely]] {
        out = face_at(p, f, k);
        shape = empty_line_shape();
        return line_feed;
    }
    shape = shape_of(first, indent, f);
    out = face_by_shape(_mm256_sub_epi8(loadu32(first), shape.low), shape, k);
    return line_feed;
}

// A line of the shape before, or nullptr. Its line feed is within the first
// 32 bytes, and so within any line's limit.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE const char* avx2_face_again(const char* first,
                                                                      const avx2_face_shape& shape,
                                                                      face& out) noexcept {
    const kernel_constants& k = constants();
    // Digits less '0', every other byte of the shape 0.
    const __m256i values = _mm256_sub_epi8(loadu32(first), shape.low);
    const __m256i strays = _mm256_subs_epu8(values, shape.range);
    if (!_mm256_testz_si256(strays, strays)) return nullptr;
    out = face_by_shape(values, shape, k);
    return first + shape.line_feed;
}

}  // namespace mesh::x86

namespace mesh {

// Only for code compiled for AVX2 itself, or called where runs_here() says
// so.
struct avx2_lines : vector_lines<avx2_lines> {
    MESH_CONVERT_AVX2 static const char* own_vertex_line(const char* first, const char* last,
                                                         vertex& out) noexcept {
        return x86::avx2_vertex(first, last, out);
    }
    MESH_CONVERT_AVX2 static const char* own_face_line(const char* first, const char* last,
                                                       face& out) noexcept {
        return x86::avx2_face(first, last, out);
    }
    // In a run, a face line of a shape met before is read by that shape
    // (x86::avx2_face_shape).
    using face_shape = x86::avx2_face_shape;
    MESH_CONVERT_AVX2 static face_shape empty_face_shape() noexcept {
        return x86::empty_line_shape();
    }
    MESH_CONVERT_AVX2 static unsigned face_shape_slot(const char* first) noexcept {
        const x86::kernel_constants& k = x86::constants();
        const __m256i b = x86::loadu32(first);
        return line_form::face_shape_slot(
            static_cast<std::uint32_t>(x86::digits32(b, k)),
            static_cast<std::uint32_t>(x86::equal32(b, k.line_feeds)));
    }
    MESH_CONVERT_AVX2 static const char* face_line_again(const char* first, const face_shape& shape,
                                                         face& out) noexcept {
        return x86::avx2_face_again(first, shape, out);
    }
    MESH_CONVERT_AVX2 static const char* own_face_line(const char* first, const char* last,
                                                       face& out, face_shape& shape) noexcept {
        return x86::avx2_face_keeping_shape(first, last, out, shape);
    }
};

}  // namespace mesh

#endif
