#pragma once

// What the x86-64 kernels share: vectors of lanes built at compile time, the
// constants they read from memory, eight digits to a value, and the vertex
// and face made of three values. The kernels themselves are in ssse3.h and
// avx2.h; all of it is inline, so that a pass compiled for one instruction
// set takes its kernel in whole (see dispatch.h).

#include "base/target.h"

#if MESH_CONVERT_X86_64

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/compiler.h"
#include "kernels/line_form.h"
#include "mesh/mesh_types.h"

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

constexpr lanes<std::uint8_t, 64> past_line_feed_masks() noexcept {
    lanes<std::uint8_t, 64> t{};
    for (unsigned i = 32; i != 64; ++i)
        t.values[i] = 0xff;
    return t;
}

template <class T, std::size_t n>
constexpr lanes<T, n> first_byte_then(T first, T rest) noexcept {
    lanes<T, n> t = splat<T, n>(rest);
    t.values[0] = first;
    return t;
}

struct kernel_constants {
    bytes32 line_feeds = splat<std::int8_t, 32>('\n');
    bytes32 semicolons = splat<std::int8_t, 32>(';');
    bytes32 commas = splat<std::int8_t, 32>(',');
    bytes32 blanks = splat<std::int8_t, 32>(' ');
    bytes32 points = splat<std::int8_t, 32>('.');
    bytes32 minuses = splat<std::int8_t, 32>('-');
    // '0' to '9' plus 0x50 are -128 to -119, where nothing else lands.
    bytes32 digit_shift = splat<std::int8_t, 32>(0x50);
    bytes32 past_digits = splat<std::int8_t, 32>(-118);
    bytes32 zero_digits = splat<std::int8_t, 32>('0');
    // An exponent's letter, either case.
    bytes32 lower_case = splat<std::int8_t, 32>(0x20);
    bytes32 letters_e = splat<std::int8_t, 32>('e');

    // Weights that turn eight digits, the first the most significant, into
    // pairs, quads and the whole.
    lanes<std::int8_t, 32> tens_and_ones_bytes = repeat<std::int8_t, 32>(10, 1);
    lanes<std::int16_t, 16> tens_and_ones = repeat<std::int16_t, 16>(10, 1);
    lanes<std::int16_t, 16> hundreds_and_ones = repeat<std::int16_t, 16>(100, 1);
    lanes<std::int16_t, 16> ten_thousands_and_ones = repeat<std::int16_t, 16>(10000, 1);
    lanes<std::int32_t, 8> first_of_each_lane = {{0, 1, 4, 5, 0, 1, 4, 5}};
    // A mantissa's high eight places, weighed against its low eight.
    lanes<double, 4> hundred_millions = splat<double, 4>(1e8);

    // The sign bits of three floats, by which of them are negative.
    lanes<std::uint32_t, 4> signs[8] = {{{0, 0, 0, 0}},
                                        {{0x80000000u, 0, 0, 0}},
                                        {{0, 0x80000000u, 0, 0}},
                                        {{0x80000000u, 0x80000000u, 0, 0}},
                                        {{0, 0, 0x80000000u, 0}},
                                        {{0x80000000u, 0, 0x80000000u, 0}},
                                        {{0, 0x80000000u, 0x80000000u, 0}},
                                        {{0x80000000u, 0x80000000u, 0x80000000u, 0}}};

    // An index's window is the eight bytes before the byte after it; its
    // digits, and the blank before them that reads as a zero, stand at the
    // window's end, and what is before them is masked off.
    std::uint64_t index_digits[line_form::longest_index + 1] = {0,
                                                                0xff00000000000000u,
                                                                0xffff000000000000u,
                                                                0xffffff0000000000u,
                                                                0xffffffff00000000u,
                                                                0xffffffffff000000u,
                                                                0xffffffffffff0000u,
                                                                0xffffffffffffff00u};

    // The face kernels' shapes of a line (avx2_face_shape, ssse3_face_shape):
    // from byte 32 less the line feed's place on, the bytes after it...
    lanes<std::uint8_t, 64> past_line_feed = past_line_feed_masks();
    lanes<std::uint8_t, 32> nines = splat<std::uint8_t, 32>(9);
    // ...and an empty line's shape.
    lanes<std::uint8_t, 32> empty_line_low = first_byte_then<std::uint8_t, 32>('\n', 0);
    lanes<std::uint8_t, 32> empty_line_range = first_byte_then<std::uint8_t, 32>(0, 0xff);
};

inline constexpr kernel_constants constants_table{};

// GCC rebuilds constant vectors in registers at every use, which in a kernel
// called once a line means on every line. Reached through a pointer it cannot
// see through, they stay in memory and are read by the instructions that use
// them.
template <class Table>
MESH_CONVERT_HOT_INLINE const Table& kept_in_memory(const Table& table) noexcept {
    const Table* at = &table;
#if defined(__GNUC__)
    __asm__("" : "+r"(at));
#endif
    return *at;
}

MESH_CONVERT_HOT_INLINE const kernel_constants& constants() noexcept {
    return kept_in_memory(constants_table);
}

template <class T>
MESH_CONVERT_HOT_INLINE __m128i load16(const T& table) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(&table));
}

MESH_CONVERT_HOT_INLINE __m128i loadu16(const char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

using line_form::skip_indent;

// A mask of sixteen bits is already zero above them; a cast to 16 bits
// would cost a needless zero extension for each.
MESH_CONVERT_HOT_INLINE std::uint64_t equal16(__m128i bytes, const bytes32& c) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, load16(c))));
}

MESH_CONVERT_HOT_INLINE std::uint64_t digits16(__m128i bytes, const kernel_constants& c) noexcept {
    const __m128i shifted = _mm_add_epi8(bytes, load16(c.digit_shift));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, load16(c.past_digits))));
}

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

// Lane by lane, so that the vertex can live in registers.
MESH_CONVERT_HOT_INLINE vertex store_vertex(__m128 xyz) noexcept {
    return {_mm_cvtss_f32(xyz), _mm_cvtss_f32(_mm_shuffle_ps(xyz, xyz, 1)),
            _mm_cvtss_f32(_mm_movehl_ps(xyz, xyz))};
}

// Which of an index's window's bytes to keep, by its length.
MESH_CONVERT_HOT_INLINE __m128i index_kept(unsigned length, const kernel_constants& k) noexcept {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&k.index_digits[length]));
}

// The eight bytes before the byte after an index, with the bytes before its
// digits cleared; '0' is taken away afterwards, which leaves them 0.
MESH_CONVERT_HOT_INLINE __m128i index_window(const char* after, __m128i kept) noexcept {
    return _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(after - 8)), kept);
}

MESH_CONVERT_HOT_INLINE __m128i index_digits_of(const char* after, __m128i kept,
                                                const kernel_constants& k) noexcept {
    return _mm_subs_epu8(index_window(after, kept), load16(k.zero_digits));
}

MESH_CONVERT_HOT_INLINE __m128i index_digits_of(const char* after, unsigned length,
                                                const kernel_constants& k) noexcept {
    return index_digits_of(after, index_kept(length, k), k);
}

MESH_CONVERT_HOT_INLINE face to_face(__m128i values) noexcept {
    // Indices are taken modulo 2^16, as counts always have been.
    return {static_cast<count>(_mm_extract_epi16(values, 0)),
            static_cast<count>(_mm_extract_epi16(values, 2)),
            static_cast<count>(_mm_extract_epi16(values, 4))};
}

}  // namespace mesh::x86

#endif
