#pragma once

// The vector kernels of x86-64: SSE2, which every such processor has, and
// AVX2. Both find a line's fields from byte masks of its first bytes (AVX2
// checks a vertex line's bytes by class against the shape its fields' lengths
// give), so that the next line's start depends on the line-feed mask alone
// and lines do not wait on each other, then convert the three numbers of a
// line together.
// They live here, inline, so that a reading loop compiled for one of them
// takes it in whole; see line_kernels.h.

#if defined(__x86_64__) || defined(_M_X64)
#define MESH_CONVERT_X86_64 1
#else
#define MESH_CONVERT_X86_64 0
#endif

#if MESH_CONVERT_X86_64

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mesh/line_form.h"
#include "mesh/mesh_types.h"
#include "platform/compiler.h"

namespace mesh::x86 {

template <class T, std::size_t n>
struct alignas(32) lanes {
    T values[n];
};

template <class T, std::size_t n>
constexpr lanes<T, n> splat(T value) noexcept {
    lanes<T, n> all{};
    for (T& v : all.values)
        v = value;
    return all;
}

template <class T, std::size_t n>
constexpr lanes<T, n> repeat(T first, T second) noexcept {
    lanes<T, n> all{};
    for (std::size_t i = 0; i != n; i += 2) {
        all.values[i] = first;
        all.values[i + 1] = second;
    }
    return all;
}

using bytes32 = lanes<std::int8_t, 32>;

// x and y side by side in the low half, z in the high one: bit i of `two`
// keeps the tens of coordinate i.
constexpr lanes<std::uint8_t, 32> tens_mask(unsigned two) noexcept {
    lanes<std::uint8_t, 32> mask = splat<std::uint8_t, 32>(0xff);
    for (unsigned i = 0; i != 3; ++i) {
        if ((two >> i & 1) == 0) mask.values[i == 2 ? 16 : 8 * i] = 0;
    }
    return mask;
}

// The AVX2 vertex kernel sorts each byte into a class with two nibble
// lookups, and checks the classes against the line's shape, which the
// lengths of its three fields (9, 10 or 11 bytes with their ';') decide.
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

// A shape is numbered by its field lengths: 9 * (L1 - 9) + 3 * (L2 - 9) + (L3 - 9),
// and one more shape, which allows nothing, stands for every other length.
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

constexpr unsigned field_length(unsigned shape, unsigned field) noexcept {
    const unsigned lengths[3] = {shape / 9, shape / 3 % 3, shape % 3};
    return 9 + lengths[field];
}

// The classes each byte of a shape may have.
constexpr lanes<std::uint8_t, 64> allowed_classes(unsigned shape) noexcept {
    using namespace byte_class;
    lanes<std::uint8_t, 64> t = splat<std::uint8_t, 64>(any);
    if (shape == no_shape) return splat<std::uint8_t, 64>(0);
    unsigned at = 0;
    for (unsigned field = 0; field != 3; ++field) {
        const unsigned length = field_length(shape, field);
        if (length == 11) {
            t.values[at++] = minus;
            t.values[at++] = digit;
        }
        if (length == 10) t.values[at++] = digit | minus;  // -d or dd
        t.values[at++] = digit;                            // the ones
        t.values[at++] = point;
        for (unsigned i = 0; i != 6; ++i)
            t.values[at++] = digit;
        t.values[at++] = semicolon;
    }
    return t;
}

// Which gathered tens are kept: a nine-byte field has none, and its window
// shows a byte from before it there.
constexpr lanes<std::uint8_t, 32> tens_kept_in(unsigned shape) noexcept {
    unsigned two = 0;
    for (unsigned field = 0; field != 3; ++field) {
        if (field_length(shape, field) != 9) two |= 1u << field;
    }
    return tens_mask(two);
}

struct kernel_constants {
    bytes32 line_feeds = splat<std::int8_t, 32>('\n');
    bytes32 semicolons = splat<std::int8_t, 32>(';');
    bytes32 commas = splat<std::int8_t, 32>(',');
    bytes32 points = splat<std::int8_t, 32>('.');
    bytes32 minuses = splat<std::int8_t, 32>('-');
    // '0' to '9' plus 0x50 are -128 to -119, where nothing else lands.
    bytes32 digit_shift = splat<std::int8_t, 32>(0x50);
    bytes32 past_digits = splat<std::int8_t, 32>(-118);
    bytes32 zero_digits = splat<std::int8_t, 32>('0');

    // Weights that turn eight digits, the first the most significant, into
    // pairs, quads and the whole.
    lanes<std::int8_t, 32> tens_and_ones_bytes = repeat<std::int8_t, 32>(10, 1);
    lanes<std::int16_t, 16> tens_and_ones = repeat<std::int16_t, 16>(10, 1);
    lanes<std::int16_t, 16> hundreds_and_ones = repeat<std::int16_t, 16>(100, 1);
    lanes<std::int16_t, 16> ten_thousands_and_ones = repeat<std::int16_t, 16>(10000, 1);
    lanes<std::int32_t, 8> first_of_each_lane = {{0, 1, 4, 5, 0, 1, 4, 5}};
    lanes<double, 4> millions = splat<double, 4>(1e6);

    // The sign bits of three floats, by which of them are negative.
    lanes<std::uint32_t, 4> signs[8] = {{{0, 0, 0, 0}},
                                        {{0x80000000u, 0, 0, 0}},
                                        {{0, 0x80000000u, 0, 0}},
                                        {{0x80000000u, 0x80000000u, 0, 0}},
                                        {{0, 0, 0x80000000u, 0}},
                                        {{0x80000000u, 0, 0x80000000u, 0}},
                                        {{0, 0x80000000u, 0x80000000u, 0}},
                                        {{0x80000000u, 0x80000000u, 0x80000000u, 0}}};

    // A coordinate's window starts ten bytes before its ';': a byte before
    // the number, the tens, the ones, the point, six decimals. SSE2 moves the
    // digits together: the integer digits, the tens only when there are two...
    lanes<std::uint8_t, 16> integer_digits[2] = {
        {{0, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
    // ...and the decimals after them.
    lanes<std::uint8_t, 16> decimal_digits = {
        {0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}};
    // With AVX2 one shuffle does it, and the tens of the coordinates with
    // one integer digit are masked off afterwards by the shape, all three at once.
    lanes<std::uint8_t, 16> gather_coordinate = {
        {1, 2, 4, 5, 6, 7, 8, 9, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}};

    lanes<std::uint8_t, 32> low_nibble_classes = class_of_low_nibble();
    lanes<std::uint8_t, 32> high_nibble_classes = class_of_high_nibble();
    bytes32 low_nibbles = splat<std::int8_t, 32>(0x0f);
    lanes<std::uint8_t, 64> shape_classes[shapes] = {
        allowed_classes(0),  allowed_classes(1),  allowed_classes(2),  allowed_classes(3),
        allowed_classes(4),  allowed_classes(5),  allowed_classes(6),  allowed_classes(7),
        allowed_classes(8),  allowed_classes(9),  allowed_classes(10), allowed_classes(11),
        allowed_classes(12), allowed_classes(13), allowed_classes(14), allowed_classes(15),
        allowed_classes(16), allowed_classes(17), allowed_classes(18), allowed_classes(19),
        allowed_classes(20), allowed_classes(21), allowed_classes(22), allowed_classes(23),
        allowed_classes(24), allowed_classes(25), allowed_classes(26), allowed_classes(27)};
    lanes<std::uint8_t, 32> shape_tens[shapes] = {
        tens_kept_in(0),  tens_kept_in(1),  tens_kept_in(2),  tens_kept_in(3),  tens_kept_in(4),
        tens_kept_in(5),  tens_kept_in(6),  tens_kept_in(7),  tens_kept_in(8),  tens_kept_in(9),
        tens_kept_in(10), tens_kept_in(11), tens_kept_in(12), tens_kept_in(13), tens_kept_in(14),
        tens_kept_in(15), tens_kept_in(16), tens_kept_in(17), tens_kept_in(18), tens_kept_in(19),
        tens_kept_in(20), tens_kept_in(21), tens_kept_in(22), tens_kept_in(23), tens_kept_in(24),
        tens_kept_in(25), tens_kept_in(26), tens_kept_in(27)};
    lanes<std::uint8_t, 64> shape_of_lengths = shapes_of_lengths();

    // An index's window is the eight bytes before the byte after it; its
    // digits stand at the window's end, and what is before them is masked off.
    std::uint64_t index_digits[6] = {0,
                                     0xff00000000000000u,
                                     0xffff000000000000u,
                                     0xffffff0000000000u,
                                     0xffffffff00000000u,
                                     0xffffffffff000000u};
};

inline constexpr kernel_constants constants_table{};

// GCC rebuilds constant vectors in registers at every use, which in a kernel
// called once a line means on every line. Reached through a pointer it cannot
// see through, they stay in memory and are read by the instructions that use
// them.
MESH_CONVERT_HOT_INLINE const kernel_constants& constants() noexcept {
    const kernel_constants* table = &constants_table;
#if defined(__GNUC__)
    __asm__("" : "+r"(table));
#endif
    return *table;
}

template <class T>
MESH_CONVERT_HOT_INLINE __m128i load16(const T& table) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(&table));
}

MESH_CONVERT_HOT_INLINE __m128i loadu16(const char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i load32(const void* table) noexcept {
    return _mm256_load_si256(static_cast<const __m256i*>(table));
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i loadu32(const char* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

using line_form::skip_indent;

// --- Masks -------------------------------------------------------------

MESH_CONVERT_HOT_INLINE std::uint64_t equal16(__m128i bytes, const bytes32& c) noexcept {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, load16(c))));
}

MESH_CONVERT_HOT_INLINE std::uint64_t digits16(__m128i bytes, const kernel_constants& c) noexcept {
    const __m128i shifted = _mm_add_epi8(bytes, load16(c.digit_shift));
    return static_cast<std::uint16_t>(
        _mm_movemask_epi8(_mm_cmplt_epi8(shifted, load16(c.past_digits))));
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

// --- Eight digits to a value -------------------------------------------

// Digit values 0 to 9 in the low eight bytes of each of a, b and c, the
// first the most significant; the three values come back in the low three
// 32-bit lanes.
MESH_CONVERT_HOT_INLINE __m128i eight_digit_values(__m128i a, __m128i b, __m128i c,
                                                   const kernel_constants& k) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairs = load16(k.tens_and_ones);
    const __m128i ra = _mm_madd_epi16(_mm_unpacklo_epi8(a, zero), pairs);
    const __m128i rb = _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), pairs);
    const __m128i rc = _mm_madd_epi16(_mm_unpacklo_epi8(c, zero), pairs);
    const __m128i quads = load16(k.hundreds_and_ones);
    const __m128i qab = _mm_madd_epi16(_mm_packs_epi32(ra, rb), quads);
    const __m128i qc = _mm_madd_epi16(_mm_packs_epi32(rc, rc), quads);
    return _mm_madd_epi16(_mm_packs_epi32(qab, qc), load16(k.ten_thousands_and_ones));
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

// --- Coordinates ---------------------------------------------------------

MESH_CONVERT_HOT_INLINE __m128i coordinate_digits_sse2(const char* semicolon, unsigned two_digits,
                                                       const kernel_constants& k) noexcept {
    const __m128i d = _mm_subs_epu8(loadu16(semicolon - 10), load16(k.zero_digits));
    const __m128i whole = _mm_and_si128(_mm_srli_si128(d, 1), load16(k.integer_digits[two_digits]));
    const __m128i decimals = _mm_and_si128(_mm_srli_si128(d, 2), load16(k.decimal_digits));
    return _mm_or_si128(whole, decimals);
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m128i
coordinate_digits_avx2(const char* semicolon, const kernel_constants& k) noexcept {
    return _mm_shuffle_epi8(loadu16(semicolon - 10), load16(k.gather_coordinate));
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i side_by_side(__m128i ab, __m128i c) noexcept {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(ab), c, 1);
}

// Lane by lane, so that the vertex can live in registers.
MESH_CONVERT_HOT_INLINE vertex store_vertex(__m128 xyz) noexcept {
    return {_mm_cvtss_f32(xyz), _mm_cvtss_f32(_mm_shuffle_ps(xyz, xyz, 1)),
            _mm_cvtss_f32(_mm_movehl_ps(xyz, xyz))};
}

// Mantissas below 10^8 over 10^6, each an exact double: one division rounds
// each correctly, and the conversion to float rounds that as a cast does.
// The signs go on last; rounding is the same on both sides of zero, and a
// minus before zero gives negative zero.
MESH_CONVERT_HOT_INLINE vertex to_vertex(__m128i mantissas, unsigned negative,
                                         const kernel_constants& k) noexcept {
    const __m128d m = _mm_load_pd(k.millions.values);
    const __m128 xy = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtepi32_pd(mantissas), m));
    const __m128 z = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(mantissas, 8)), m));
    return store_vertex(
        _mm_xor_ps(_mm_movelh_ps(xy, z), _mm_castsi128_ps(load16(k.signs[negative]))));
}

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE vertex
to_vertex_avx2(__m128i mantissas, unsigned negative, const kernel_constants& k) noexcept {
    const __m128 xyz = _mm256_cvtpd_ps(
        _mm256_div_pd(_mm256_cvtepi32_pd(mantissas), _mm256_load_pd(k.millions.values)));
    return store_vertex(_mm_xor_ps(xyz, _mm_castsi128_ps(load16(k.signs[negative]))));
}

// --- Indices -----------------------------------------------------------

// The bytes before the digits are cleared; '0' is taken away afterwards,
// which leaves them 0.
MESH_CONVERT_HOT_INLINE __m128i index_window(const char* after, unsigned length,
                                             const kernel_constants& k) noexcept {
    const __m128i window = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(after - 8));
    return _mm_and_si128(
        window, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&k.index_digits[length])));
}

MESH_CONVERT_HOT_INLINE __m128i index_digits_of(const char* after, unsigned length,
                                                const kernel_constants& k) noexcept {
    return _mm_subs_epu8(index_window(after, length, k), load16(k.zero_digits));
}

MESH_CONVERT_HOT_INLINE face to_face(__m128i values) noexcept {
    // Indices are taken modulo 2^16, as counts always have been.
    return {static_cast<count>(_mm_extract_epi16(values, 0)),
            static_cast<count>(_mm_extract_epi16(values, 2)),
            static_cast<count>(_mm_extract_epi16(values, 4))};
}

// --- The kernels ---------------------------------------------------------

MESH_CONVERT_HOT_INLINE const char* sse2_vertex(const char* first, const char* last,
                                                vertex& out) noexcept {
    const kernel_constants& k = constants();
    const char* const p = skip_indent(first);
    const __m128i b0 = loadu16(p), b1 = loadu16(p + 16), b2 = loadu16(p + 32);
    const auto mask = [&](const bytes32& c) {
        return equal16(b0, c) | equal16(b1, c) << 16 | equal16(b2, c) << 32;
    };
    line_form::vertex_masks m;
    m.line_feed = mask(k.line_feeds);
    m.semicolon = mask(k.semicolons);
    m.point = mask(k.points);
    m.minus = mask(k.minuses);
    m.digit = digits16(b0, k) | digits16(b1, k) << 16 | digits16(b2, k) << 32;
    if (!line_form::is_vertex_form(m)) return nullptr;
    const auto f = line_form::vertex_layout_of(m);
    const char* const line_feed = p + f.line_feed;
    if (line_feed >= last) return nullptr;
    const __m128i x = coordinate_digits_sse2(p + f.end[0], f.two_digits & 1, k);
    const __m128i y = coordinate_digits_sse2(p + f.end[1], f.two_digits >> 1 & 1, k);
    const __m128i z = coordinate_digits_sse2(p + f.end[2], f.two_digits >> 2, k);
    out = to_vertex(eight_digit_values(x, y, z, k), f.negative, k);
    return line_feed;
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

MESH_CONVERT_AVX2 MESH_CONVERT_HOT_INLINE __m256i classes32(__m256i bytes,
                                                            const kernel_constants& k) noexcept {
    const __m256i nibbles = load32(&k.low_nibbles);
    const __m256i low = _mm256_and_si256(bytes, nibbles);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibbles);
    return _mm256_and_si256(_mm256_shuffle_epi8(load32(&k.low_nibble_classes), low),
                            _mm256_shuffle_epi8(load32(&k.high_nibble_classes), high));
}

MESH_CONVERT_AVX2 inline const char* avx2_vertex(const char* first, const char* last,
                                                 vertex& out) noexcept {
    const kernel_constants& k = constants();
    const char* const p = skip_indent(first);
    const __m256i b0 = loadu32(p), b1 = loadu32(p + 32);
    const std::uint64_t semicolons = equal32(b0, k.semicolons) | equal32(b1, k.semicolons) << 32;
    const std::uint64_t line_feeds = equal32(b0, k.line_feeds) | equal32(b1, k.line_feeds) << 32;
    const std::uint64_t after1 = semicolons & (semicolons - 1);
    const std::uint64_t after2 = after1 & (after1 - 1);
    const auto e1 = static_cast<unsigned>(std::countr_zero(semicolons));
    const auto e2 = static_cast<unsigned>(std::countr_zero(after1));
    const auto e3 = static_cast<unsigned>(std::countr_zero(after2));
    const unsigned l1 = e1 - 8, l2 = e2 - e1 - 9, l3 = e3 - e2 - 9;  // each 0 to 2 in the form
    if (((l1 | l2 | l3) > 3) | (line_feeds == 0)) return nullptr;
    // A length of 3 finds the shape that allows nothing.
    const unsigned shape = k.shape_of_lengths.values[l1 << 4 | l2 << 2 | l3];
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

    const __m128i x = coordinate_digits_avx2(p + e1, k);
    const __m128i y = coordinate_digits_avx2(p + e2, k);
    const __m128i z = coordinate_digits_avx2(p + e3, k);
    const __m256i digits = _mm256_and_si256(
        _mm256_subs_epu8(side_by_side(_mm_unpacklo_epi64(x, y), z), load32(&k.zero_digits)),
        load32(&k.shape_tens[shape]));
    out = to_vertex_avx2(eight_digit_values_avx2(digits, k), signs, k);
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

#endif
