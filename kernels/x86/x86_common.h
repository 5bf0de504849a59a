#pragma once

// What the x86-64 kernels share: vectors of lanes built at compile time, the
// constants they read from memory, and the vertex and face made of their
// lanes. The kernels themselves are in ssse3.h and avx2.h; all of it is
// inline, so that a pass compiled for one instruction set takes its kernel
// in whole (see pass_loop.h).

#include "base/target.h"

#if MESH_CONVERT_X86_64

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/compiler.h"
#include "kernels/generic/field_rows.h"
#include "kernels/generic/line_form.h"
#include "kernels/portable/portable.h"
#include "kernels/read_margins.h"
#include "kernels/shape_slots.h"
#include "mesh/digit_words.h"
#include "mesh/mesh_types.h"

namespace kernels::x86 {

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

// The bytes the kernels compare with or take away in every lane, each read
// from the one table (see kept_in_memory()).
// '0' to '9' plus 0x50 are -128 to -119, where nothing else lands: above
// -119 (0x89) as signed bytes is no digit.
inline constexpr std::uint8_t splat_values[] = {';', '.',  'e', ',', '\n', ' ',  '0',
                                                9,   0x20, 4,   '-', 0x0f, 0x50, 0x89};

constexpr unsigned splat_slot(std::uint8_t value) noexcept {
    unsigned slot = 0;
    while (splat_values[slot] != value)
        ++slot;
    return slot;
}

constexpr auto splat_rows() noexcept {
    lanes<std::uint8_t, 32> rows[std::size(splat_values)] = {};
    for (std::size_t i = 0; i != std::size(splat_values); ++i)
        rows[i] = splat<std::uint8_t, 32>(splat_values[i]);
    return std::to_array(rows);
}

struct kernel_constants {
    std::array<lanes<std::uint8_t, 32>, std::size(splat_values)> splats = splat_rows();

    // Weights that turn eight digits, the first the most significant, into
    // pairs, quads and the whole.
    lanes<std::int8_t, 32> tens_and_ones_bytes = repeat<std::int8_t, 32>(10, 1);
    lanes<std::int16_t, 16> hundreds_and_ones = repeat<std::int16_t, 16>(100, 1);
    lanes<std::int16_t, 16> ten_thousands_and_ones = repeat<std::int16_t, 16>(10000, 1);
    // A mantissa's high eight places, weighed against its low eight.
    lanes<double, 4> hundred_millions = splat<double, 4>(1e8);
    // An exponent's three digits, in the last three of a lane's last four
    // bytes, and of the four before them, where AVX2 puts z's.
    lanes<std::int8_t, 32> exponent_weights = {{0, 0, 0,   0,   0,  0, 0, 0,   0,  100, 10,
                                                1, 0, 100, 10,  1,  0, 0, 0,   0,  0,   0,
                                                0, 0, 0,   100, 10, 1, 0, 100, 10, 1}};
    lanes<std::int16_t, 16> ones = splat<std::int16_t, 16>(1);
    // With AVX2, x's, y's and z's power from the lanes they are made in.
    lanes<std::int32_t, 8> powers_in_order = {{3, 7, 2, 2, 0, 0, 0, 0}};
    // With AVX2, each coordinate's eight high places, then its eight low
    // ones.
    lanes<std::int32_t, 8> high_then_low_order = {{0, 4, 2, 6, 1, 5, 3, 7}};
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

MESH_CONVERT_HOT_INLINE __m128i loadu16(const void* p) noexcept {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

MESH_CONVERT_HOT_INLINE std::uint64_t read_word(const std::uint8_t* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

using line_form::mask_pair;

// Lane by lane, so that the vertex can live in registers.
MESH_CONVERT_HOT_INLINE mesh::vertex store_vertex(__m128 xyz) noexcept {
    return {_mm_cvtss_f32(xyz), _mm_cvtss_f32(_mm_shuffle_ps(xyz, xyz, 1)),
            _mm_cvtss_f32(_mm_movehl_ps(xyz, xyz))};
}

MESH_CONVERT_HOT_INLINE mesh::face to_face(__m128i values) noexcept {
    // Indices are taken modulo 2^16, as counts always have been.
    return {static_cast<mesh::count>(_mm_extract_epi16(values, 0)),
            static_cast<mesh::count>(_mm_extract_epi16(values, 2)),
            static_cast<mesh::count>(_mm_extract_epi16(values, 4))};
}

}  // namespace kernels::x86

#endif
