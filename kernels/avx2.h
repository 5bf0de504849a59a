#pragma once

// The AVX2 kernels, chosen where the processor has AVX2 with BMI1 and BMI2
// and the system saves the wide registers (line_kernel.cpp). Two 32-byte
// loads give a line's ';' and line-feed masks. Each vertex field is then
// read in the window of sixteen bytes that ends with its ';': every byte's
// class, found with two nibble lookups, is checked against a row that the
// count of decimals and the field's length pick, the three windows in one
// test, and one shuffle gathers the digits. Each function carries the
// target itself, so that code built for any x86-64 may call it where
// runs_here() says so.

#include "kernels/portable.h"
#include "kernels/x86_common.h"
#include "mesh/digit_words.h"

#if MESH_CONVERT_X86_64

#include <array>
#include <utility>
namespace mesh::x86 {

// The line forms the AVX2 vertex kernel takes itself, as exporters write
// them: each field an optional blank (not before the first), an optional
// minus, integer digits, '.', and one to nine decimals, the same count in all
// three fields, in at most fifteen bytes. That is at most fourteen digits: a
// mantissa below 2^53.
constexpr unsigned most_decimals = 9;
constexpr unsigned longest_field = 15;

// Each field is checked in its window, the sixteen bytes that end with its
// ';'. Every byte's class comes from two nibble lookups, and the classes a
// field's bytes may have depend only on the count of decimals, the field's
// length and whether it starts with a blank.
namespace byte_class {
constexpr std::uint8_t digit = 1, point = 2, semicolon = 4, minus = 8, blank = 16;
constexpr std::uint8_t any = 32;  // every byte has it, so that before the field anything goes
}  // namespace byte_class

constexpr lanes<std::uint8_t, 32> class_of_low_nibble() noexcept {
    using namespace byte_class;
    lanes<std::uint8_t, 32> t{};
    for (unsigned i = 0; i != 32; ++i) {
        const unsigned n = i % 16;
        t.values[i] = static_cast<std::uint8_t>(any | (n <= 9 ? digit : 0) | (n == 0 ? blank : 0) |
                                                (n == 0xb ? semicolon : 0) |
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
                                                (n == 2 ? point | minus | blank : 0));
    }
    return t;
}

// Rows numbered (decimals * 16 + length) * 2 + blank. A field of `length`
// bytes before its ';' stands at window bytes 15 - length to 14; a row that
// no field can match allows nothing, not even the ';'.
constexpr unsigned field_row(unsigned decimals, unsigned length, unsigned blank) noexcept {
    return (decimals * 16 + length) * 2 + blank;
}

constexpr unsigned field_rows = field_row(most_decimals + 1, 0, 0);

constexpr lanes<std::uint8_t, 16> allowed_classes(unsigned row) noexcept {
    using namespace byte_class;
    const unsigned blank_first = row & 1, length = row / 2 % 16, decimals = row / 32;
    lanes<std::uint8_t, 16> t{};
    // The integer part's bytes, a minus among them.
    const unsigned integers = length - decimals - 1 - blank_first;
    if (decimals == 0 || length < decimals + 2 + blank_first) return t;
    for (unsigned i = 0; i != 15 - length; ++i)
        t.values[i] = any;
    unsigned at = 15 - length;
    if (blank_first != 0) t.values[at++] = blank;
    // At most seven integer digits, as every kernel takes them.
    if (integers > 8) return lanes<std::uint8_t, 16>{};
    t.values[at++] = integers == 8 ? minus : integers > 1 ? digit | minus : digit;
    while (at != 14 - decimals)
        t.values[at++] = digit;
    t.values[at++] = point;
    while (at != 15)
        t.values[at++] = digit;
    t.values[15] = semicolon;
    return t;
}

// A window's bytes moved to sixteen places that end with the last decimal,
// the point left out; with d decimals, places 16 - d on hold the decimals
// and the places before them the integer part.
// Both halves alike, for two windows side by side.
constexpr lanes<std::uint8_t, 32> places_of(unsigned decimals) noexcept {
    lanes<std::uint8_t, 32> t = splat<std::uint8_t, 32>(0x80);
    for (unsigned place = 2; place != 16; ++place) {
        t.values[place] = t.values[16 + place] =
            static_cast<std::uint8_t>(place >= 16 - decimals ? place - 1 : place - 2);
    }
    return t;
}

// The places a field of `length` bytes fills; a blank or minus among them
// reads as a zero.
constexpr lanes<std::uint8_t, 16> places_kept(unsigned length) noexcept {
    lanes<std::uint8_t, 16> t{};
    for (unsigned place = 0; place != 16; ++place)
        t.values[place] = place + length >= 17 ? 0xff : 0;
    return t;
}

// Typed in full: deducing the type of hundreds of rows passes clang's limit
// on nested expressions.
template <class Row, std::size_t... row>
constexpr auto every_row(Row make, std::index_sequence<row...>) noexcept {
    return std::array<decltype(make(0u)), sizeof...(row)>{make(static_cast<unsigned>(row))...};
}

// The shared constants and the vertex kernel's, in one table that one pointer reaches.
struct avx2_constants : kernel_constants {
    lanes<std::uint8_t, 32> low_nibble_classes = class_of_low_nibble();
    lanes<std::uint8_t, 32> high_nibble_classes = class_of_high_nibble();
    bytes32 low_nibbles = splat<std::int8_t, 32>(0x0f);
    std::array<lanes<std::uint8_t, 16>, field_rows> field_classes =
        every_row(allowed_classes, std::make_index_sequence<field_rows>{});
    std::array<lanes<std::uint8_t, 32>, most_decimals + 1> field_places =
        every_row(places_of, std::make_index_sequence<most_decimals + 1>{});
    std::array<lanes<std::uint8_t, 16>, longest_field + 1> kept_places =
        every_row(places_kept, std::make_index_sequence<longest_field + 1>{});
    std::array<lanes<double, 4>, most_decimals + 1> decimal_scales =
        every_row([](unsigned d) { return splat<double, 4>(digit_words::exact_powers[d]); },
                  std::make_index_sequence<most_decimals + 1>{});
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
    // The first field's decimals; the rows hold the other two to the same count.
    const auto p1 = static_cast<unsigned>(std::countr_zero(equal32(b0, k.points)));
    const unsigned decimals = e1 - p1 - 1;
    const unsigned l1 = e1, l2 = e2 - e1 - 1, l3 = e3 - e2 - 1;
    if (((l1 | l2 | l3) > longest_field) | (decimals - 1 >= most_decimals) | (line_feeds == 0))
        return nullptr;
    const unsigned blank2 = p[e1 + 1] == ' ', blank3 = p[e2 + 1] == ' ';
    const __m256i xy = side_by_side(loadu16(p + e1 - 15), loadu16(p + e2 - 15));
    // z in both halves, so that a stray byte in either window shows in one test.
    const __m256i zz = _mm256_broadcastsi128_si256(loadu16(p + e3 - 15));
    const auto& rows = k.field_classes;
    const __m256i allowed_xy = side_by_side(load16(rows[field_row(decimals, l1, 0)]),
                                            load16(rows[field_row(decimals, l2, blank2)]));
    const __m256i allowed_zz =
        _mm256_broadcastsi128_si256(load16(rows[field_row(decimals, l3, blank3)]));
    const __m256i classes = _mm256_min_epu8(_mm256_and_si256(classes32(xy, k), allowed_xy),
                                            _mm256_and_si256(classes32(zz, k), allowed_zz));
    if (!_mm256_testz_si256(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256()),
                            _mm256_cmpeq_epi8(classes, _mm256_setzero_si256())))
        return nullptr;
    const char* const line_feed = p + std::countr_zero(line_feeds);
    if (line_feed >= last) return nullptr;

    // The rows allow a minus only at a field's start, after its blank.
    const unsigned signs = static_cast<unsigned>(p[0] == '-') |
                           static_cast<unsigned>(p[e1 + 1 + blank2] == '-') << 1 |
                           static_cast<unsigned>(p[e2 + 1 + blank3] == '-') << 2;

    const __m256i places = load32(&k.field_places[decimals]);
    const __m256i zeros = load32(&k.zero_digits);
    const __m256i xy_places =
        _mm256_and_si256(_mm256_shuffle_epi8(_mm256_subs_epu8(xy, zeros), places),
                         side_by_side(load16(k.kept_places[l1]), load16(k.kept_places[l2])));
    const __m128i z_places = _mm_and_si128(
        _mm256_castsi256_si128(_mm256_shuffle_epi8(_mm256_subs_epu8(zz, zeros), places)),
        load16(k.kept_places[l3]));
    out = places_to_vertex(xy_places, z_places, signs, k.decimal_scales[decimals].values, k);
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
// so. Lines out of the kernels' own forms go to the portable reader.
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
