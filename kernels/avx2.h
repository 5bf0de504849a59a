#pragma once

// The AVX2 kernels, chosen where the processor has AVX2 with BMI1 and BMI2
// and the system saves the wide registers (line_kernel.cpp). Two 32-byte
// loads give a line's ';' and line-feed masks; the lengths of a vertex
// line's three fields pick its shape, and every byte's class (digit, '.',
// ';', '-'), found with two nibble lookups, is checked against the shape in
// one test. The digits are gathered with one shuffle per field. Each
// function carries the target itself, so that code built for any x86-64 may
// call it where runs_here() says so.

#include "kernels/portable.h"
#include "kernels/x86_common.h"
#include "mesh/digit_words.h"

#if MESH_CONVERT_X86_64

#include <array>
#include <utility>

namespace mesh::x86 {

// The line forms the AVX2 vertex kernel takes itself: one to nine decimals,
// the same count in all three fields, as exporters write them. With one or
// two integer digits that is at most eleven digits: a mantissa below 2^53.
constexpr unsigned most_decimals = 9;

// Each coordinate's digits fill sixteen places that end with its last
// decimal, x and y side by side and z alone; with d decimals the tens stand
// at place 14 - d. Bit i of `two` keeps the tens of coordinate i.
constexpr lanes<std::uint8_t, 32> tens_mask_xy(unsigned two, unsigned decimals) noexcept {
    lanes<std::uint8_t, 32> mask = splat<std::uint8_t, 32>(0xff);
    for (unsigned i = 0; i != 2; ++i) {
        if ((two >> i & 1) == 0) mask.values[16 * i + 14 - decimals] = 0;
    }
    return mask;
}

constexpr lanes<std::uint8_t, 16> tens_mask_z(unsigned two, unsigned decimals) noexcept {
    lanes<std::uint8_t, 16> mask = splat<std::uint8_t, 16>(0xff);
    if ((two >> 2 & 1) == 0) mask.values[14 - decimals] = 0;
    return mask;
}

// The AVX2 vertex kernel sorts each byte into a class with two nibble
// lookups, and checks the classes against the line's shape, which the
// count of decimals and the lengths of its three fields decide: with d
// decimals, 3 + d, 4 + d or 5 + d bytes with their ';'.
namespace byte_class {
constexpr std::uint8_t digit = 1, point = 2, semicolon = 4, minus = 8;
constexpr std::uint8_t any = 16;  // every byte has it, so that beyond the fields anything goes
}  // namespace byte_class

constexpr lanes<std::uint8_t, 32> class_of_low_nibble() noexcept {
    using namespace byte_class;
    lanes<std::uint8_t, 32> t{};
    for (unsigned i = 0; i != 32; ++i) {
        const unsigned n = i % 16;
        t.values[i] =
            static_cast<std::uint8_t>(any | (n <= 9 ? digit : 0) | (n == 0xb ? semicolon : 0) |
                                      (n == 0xd ? minus : 0) | (n == 0xe ? point : 0));
    }
    return t;
}

constexpr lanes<std::uint8_t, 32> class_of_high_nibble() noexcept {
    using namespace byte_class;
    lanes<std::uint8_t, 32> t{};
    for (unsigned i = 0; i != 32; ++i) {
        const unsigned n = i % 16;
        t.values[i] = static_cast<std::uint8_t>(any | (n == 3 ? digit | semicolon : 0) |
                                                (n == 2 ? point | minus : 0));
    }
    return t;
}

// A shape is numbered by its field lengths: 9 * l1 + 3 * l2 + l3, where each
// l is the length less 3 + d, and one more shape, which allows nothing,
// stands for every other length.
constexpr unsigned shapes = 28;
constexpr unsigned no_shape = 27;

constexpr lanes<std::uint8_t, 64> shapes_of_lengths() noexcept {
    lanes<std::uint8_t, 64> t{};
    for (unsigned i = 0; i != 64; ++i) {
        const unsigned l1 = i >> 4, l2 = i >> 2 & 3, l3 = i & 3;
        t.values[i] =
            static_cast<std::uint8_t>(l1 > 2 || l2 > 2 || l3 > 2 ? no_shape : 9 * l1 + 3 * l2 + l3);
    }
    return t;
}

// 0 for d.ddd, 1 for -d.ddd or dd.ddd, 2 for -dd.ddd.
constexpr unsigned field_extra(unsigned shape, unsigned field) noexcept {
    const unsigned extras[3] = {shape / 9, shape / 3 % 3, shape % 3};
    return extras[field];
}

// The classes each byte of a shape with `decimals` decimals may have.
constexpr lanes<std::uint8_t, 64> allowed_classes(unsigned decimals, unsigned shape) noexcept {
    using namespace byte_class;
    lanes<std::uint8_t, 64> t = splat<std::uint8_t, 64>(any);
    if (shape == no_shape || decimals == 0) return splat<std::uint8_t, 64>(0);
    unsigned at = 0;
    for (unsigned field = 0; field != 3; ++field) {
        const unsigned extra = field_extra(shape, field);
        if (extra == 2) {
            t.values[at++] = minus;
            t.values[at++] = digit;
        }
        if (extra == 1) t.values[at++] = digit | minus;  // -d or dd
        t.values[at++] = digit;                          // the ones
        t.values[at++] = point;
        for (unsigned i = 0; i != decimals; ++i)
            t.values[at++] = digit;
        t.values[at++] = semicolon;
    }
    return t;
}

// Which gathered tens are kept: a field of one integer digit has none, and
// its window shows a byte from before it there.
constexpr unsigned tens_of(unsigned shape) noexcept {
    unsigned two = 0;
    for (unsigned field = 0; field != 3; ++field) {
        if (field_extra(shape, field) != 0) two |= 1u << field;
    }
    return two;
}

constexpr lanes<std::uint8_t, 32> tens_kept_xy(unsigned decimals, unsigned shape) noexcept {
    return tens_mask_xy(tens_of(shape), decimals);
}

constexpr lanes<std::uint8_t, 16> tens_kept_z(unsigned decimals, unsigned shape) noexcept {
    return tens_mask_z(tens_of(shape), decimals);
}

// A coordinate's window is the sixteen bytes that end with its ';'. With d
// decimals its tens stand at 12 - d, the ones at 13 - d and the decimals
// from 15 - d; they are gathered into places that end with the last decimal.
constexpr lanes<std::uint8_t, 16> coordinate_gather(unsigned decimals) noexcept {
    lanes<std::uint8_t, 16> t = splat<std::uint8_t, 16>(0x80);
    if (decimals == 0) return t;
    t.values[14 - decimals] = static_cast<std::uint8_t>(12 - decimals);
    t.values[15 - decimals] = static_cast<std::uint8_t>(13 - decimals);
    for (unsigned i = 0; i != decimals; ++i)
        t.values[16 - decimals + i] = static_cast<std::uint8_t>(15 - decimals + i);
    return t;
}

template <class Row, std::size_t... shape>
constexpr auto every_shape(Row row, std::index_sequence<shape...>) noexcept {
    return std::array{row(shape)...};
}

// Rows for every count of decimals (0, which allows nothing, to 6) and
// every shape, numbered decimals * shapes + shape.
template <class Row, std::size_t... row>
constexpr auto every_decimal_shape(Row make, std::index_sequence<row...>) noexcept {
    return std::array{make(static_cast<unsigned>(row) / shapes,
                           std::min(static_cast<unsigned>(row) % shapes, no_shape))...};
}

template <class Row, std::size_t... decimals>
constexpr auto every_decimals(Row make, std::index_sequence<decimals...>) noexcept {
    return std::array{make(static_cast<unsigned>(decimals))...};
}

// The shared constants and the shapes', in one table that one pointer reaches.
struct avx2_constants : kernel_constants {
    lanes<std::uint8_t, 32> low_nibble_classes = class_of_low_nibble();
    lanes<std::uint8_t, 32> high_nibble_classes = class_of_high_nibble();
    bytes32 low_nibbles = splat<std::int8_t, 32>(0x0f);
    std::array<lanes<std::uint8_t, 64>, (most_decimals + 1)* shapes> shape_classes =
        every_decimal_shape(allowed_classes,
                            std::make_index_sequence<(most_decimals + 1) * shapes>{});
    std::array<lanes<std::uint8_t, 32>, (most_decimals + 1)* shapes> shape_tens_xy =
        every_decimal_shape(tens_kept_xy, std::make_index_sequence<(most_decimals + 1) * shapes>{});
    std::array<lanes<std::uint8_t, 16>, (most_decimals + 1)* shapes> shape_tens_z =
        every_decimal_shape(tens_kept_z, std::make_index_sequence<(most_decimals + 1) * shapes>{});
    std::array<lanes<std::uint8_t, 16>, most_decimals + 1> coordinate_gathers =
        every_decimals(coordinate_gather, std::make_index_sequence<most_decimals + 1>{});
    std::array<lanes<double, 4>, most_decimals + 1> decimal_scales =
        every_decimals([](unsigned d) { return splat<double, 4>(digit_words::exact_powers[d]); },
                       std::make_index_sequence<most_decimals + 1>{});
    lanes<std::uint8_t, 64> shape_of_lengths = shapes_of_lengths();
    // Each coordinate's eight high places, then its eight low ones.
    lanes<std::int32_t, 8> high_then_low_places = {{0, 4, 2, 6, 1, 5, 3, 7}};
    lanes<double, 4> hundred_millions = splat<double, 4>(1e8);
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

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m128i
coordinate_digits_avx2(const char* semicolon, const __m128i gather) noexcept {
    return _mm_shuffle_epi8(loadu16(semicolon - 15), gather);
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i side_by_side(__m128i ab, __m128i c) noexcept {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(ab), c, 1);
}

// Sixteen places to a mantissa in two halves of eight, then each mantissa
// over 10^d. Below 2^53 the mantissa is exact, and so are the high half's
// product and the sum: one division rounds as the general way does, and the
// conversion to float rounds that as a cast does. The signs go on last;
// rounding is the same on both sides of zero, and a minus before zero gives
// negative zero.
MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE vertex
places_to_vertex(__m256i xy, __m128i z, unsigned negative, const double* scale,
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
    const __m256d mantissas =
        _mm256_add_pd(_mm256_mul_pd(high, _mm256_load_pd(k.hundred_millions.values)), low);
    const __m128 xyz = _mm256_cvtpd_ps(_mm256_div_pd(mantissas, _mm256_load_pd(scale)));
    return store_vertex(_mm_xor_ps(xyz, _mm_castsi128_ps(load16(k.signs[negative]))));
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i classes32(__m256i bytes,
                                                            const avx2_constants& k) noexcept {
    const __m256i nibbles = load32(&k.low_nibbles);
    const __m256i low = _mm256_and_si256(bytes, nibbles);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibbles);
    return _mm256_and_si256(_mm256_shuffle_epi8(load32(&k.low_nibble_classes), low),
                            _mm256_shuffle_epi8(load32(&k.high_nibble_classes), high));
}

MESH_CONVERT_AVX2 inline const char* avx2_vertex(const char* first, const char* last,
                                                 vertex& out) noexcept {
    const avx2_constants& k = kept_in_memory(avx2_table);
    const char* const p = skip_indent(first);
    const __m256i b0 = loadu32(p), b1 = loadu32(p + 32);
    const std::uint64_t semicolons = equal32(b0, k.semicolons) | equal32(b1, k.semicolons) << 32;
    const std::uint64_t line_feeds = equal32(b0, k.line_feeds) | equal32(b1, k.line_feeds) << 32;
    const std::uint64_t after1 = semicolons & (semicolons - 1);
    const std::uint64_t after2 = after1 & (after1 - 1);
    const auto e1 = static_cast<unsigned>(std::countr_zero(semicolons));
    const auto e2 = static_cast<unsigned>(std::countr_zero(after1));
    const auto e3 = static_cast<unsigned>(std::countr_zero(after2));
    // The first field's decimals; the shape holds the other two to the same count.
    const auto p1 = static_cast<unsigned>(std::countr_zero(equal32(b0, k.points)));
    const unsigned decimals = e1 - p1 - 1;
    // Each 0 to 2 in the form: the bytes before the ones digit.
    const unsigned l1 = p1 - 1, l2 = e2 - e1 - 3 - decimals, l3 = e3 - e2 - 3 - decimals;
    if (((l1 | l2 | l3) > 3) | (decimals - 1 >= most_decimals) | (line_feeds == 0)) return nullptr;
    // A length of 3 finds the shape that allows nothing.
    const unsigned shape = decimals * shapes + k.shape_of_lengths.values[l1 << 4 | l2 << 2 | l3];
    const auto& allowed = k.shape_classes[shape].values;
    const __m256i stray0 = _mm256_cmpeq_epi8(_mm256_and_si256(classes32(b0, k), load32(allowed)),
                                             _mm256_setzero_si256());
    const __m256i stray1 = _mm256_cmpeq_epi8(
        _mm256_and_si256(classes32(b1, k), load32(allowed + 32)), _mm256_setzero_si256());
    if (!_mm256_testz_si256(_mm256_or_si256(stray0, stray1), _mm256_or_si256(stray0, stray1)))
        return nullptr;
    const char* const line_feed = p + std::countr_zero(line_feeds);
    if (line_feed >= last) return nullptr;

    // The shape allows a minus only at a field's start.
    const unsigned signs = static_cast<unsigned>(p[0] == '-') |
                           static_cast<unsigned>(p[e1 + 1] == '-') << 1 |
                           static_cast<unsigned>(p[e2 + 1] == '-') << 2;

    const __m128i gather = load16(k.coordinate_gathers[decimals]);
    const __m128i x = coordinate_digits_avx2(p + e1, gather);
    const __m128i y = coordinate_digits_avx2(p + e2, gather);
    const __m128i z = coordinate_digits_avx2(p + e3, gather);
    const __m256i xy =
        _mm256_and_si256(_mm256_subs_epu8(side_by_side(x, y), load32(&k.zero_digits)),
                         load32(&k.shape_tens_xy[shape]));
    const __m128i zd =
        _mm_and_si128(_mm_subs_epu8(z, load16(k.zero_digits)), load16(k.shape_tens_z[shape]));
    out = places_to_vertex(xy, zd, signs, k.decimal_scales[decimals].values, k);
    return line_feed;
}

MESH_CONVERT_AVX2 inline const char* avx2_face(const char* first, const char* last,
                                               face& out) noexcept {
    const kernel_constants& k = constants();
    const char* const p = skip_indent(first);
    const __m256i b = loadu32(p);
    line_form::face_masks m;
    m.line_feed = equal32(b, k.line_feeds);
    m.comma = equal32(b, k.commas);
    m.blank = equal32(b, k.blanks);
    m.digit = digits32(b, k);
    const auto f = line_form::find_face_fields(m, p[1]);
    const char* const line_feed = p + f.line_feed;
    if (!f.valid || line_feed >= last) return nullptr;
    const __m128i ia = index_window(p + f.end[0], f.length[0], k);
    const __m128i ib = index_window(p + f.end[1], f.length[1], k);
    const __m128i ic = index_window(p + f.end[2], f.length[2], k);
    const __m256i digits =
        _mm256_subs_epu8(side_by_side(_mm_unpacklo_epi64(ia, ib), ic), load32(&k.zero_digits));
    out = to_face(eight_digit_values_avx2(digits, k));
    return line_feed;
}

}  // namespace mesh::x86

namespace mesh {

// Only for code compiled for AVX2 itself, or called where runs_here() says
// so. Lines out of the six-decimal form go to the portable reader.
struct avx2_lines {
    MESH_CONVERT_AVX2 static const char* vertex_line(const char* first, const char* last,
                                                     vertex& out) noexcept {
        if (const char* end = x86::avx2_vertex(first, last, out)) return end;
        return portable_lines::vertex_line(first, last, out);
    }
    MESH_CONVERT_AVX2 static const char* face_line(const char* first, const char* last,
                                                   face& out) noexcept {
        if (const char* end = x86::avx2_face(first, last, out)) return end;
        return portable_lines::face_line(first, last, out);
    }
};

}  // namespace mesh

#endif
