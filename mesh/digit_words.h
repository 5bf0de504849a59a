#pragma once

// Decimal digits read a word, eight characters, at a time: the inner loop of
// the listing's number forms. Every load reads eight bytes, so callers make
// sure that many are readable; only digits before their end are taken.

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/compiler.h"

namespace mesh::digit_words {

inline constexpr std::uint32_t powers[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};

// Powers of ten that a double holds exactly.
inline constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Eight characters, the first in the lowest byte.
MESH_CONVERT_HOT_INLINE std::uint64_t text_word(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = ((word & 0x00000000ffffffffull) << 32) | (word >> 32);
        word = ((word & 0x0000ffff0000ffffull) << 16) | ((word >> 16) & 0x0000ffff0000ffffull);
        word = ((word & 0x00ff00ff00ff00ffull) << 8) | ((word >> 8) & 0x00ff00ff00ff00ffull);
    }
    return word;
}

// The same with '0' taken from each: a digit byte is then below 10, and
// nothing else is.
MESH_CONVERT_HOT_INLINE std::uint64_t digit_bytes(const char* p) noexcept {
    return text_word(p) ^ 0x3030303030303030ull;
}

// 0x80 in each of digit_bytes()' bytes that is no digit. A carry out of a
// non-digit byte can only mark bytes after it, never before, and never
// clears a non-digit's mark.
MESH_CONVERT_HOT_INLINE std::uint64_t non_digits(std::uint64_t x) noexcept {
    return ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
}

// How many of the eight lead with digits.
MESH_CONVERT_HOT_INLINE int leading_digits(std::uint64_t x) noexcept {
    return std::countr_zero(non_digits(x)) >> 3;  // 8 when all are digits
}

// The same, but 7 when seven or eight lead: cheaper, for callers that look
// at the character after the digits anyway and so see an eighth digit there.
MESH_CONVERT_HOT_INLINE int leading_digits_upto7(std::uint64_t x) noexcept {
    return std::countr_zero(non_digits(x) | 0x8000000000000000ull) >> 3;
}

// The value of eight digit bytes, the first in the lowest byte. This is the
// SWAR eight-digit parse of fast_float and simdjson
// (parse_eight_digits_unrolled): its first step (times 10, plus the next
// byte, which is its multiplier 2561 and shift by 8) makes pairs, and its
// last two steps are folded into one pair of multiplies that weigh the four
// pairs by 10^6, 10^4, 10^2 and 1 into the high half.
MESH_CONVERT_HOT_INLINE std::uint32_t value8(std::uint64_t v) noexcept {
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000ff000000ffull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000ff000000ffull) * (1 + (10000ull << 32)))) >>
        32;
    return static_cast<std::uint32_t>(v);
}

// The value of the first n (1 to 8) digit bytes.
MESH_CONVERT_HOT_INLINE std::uint32_t value(std::uint64_t x, int n) noexcept {
    // Shifted up, the digits have zero bytes in front of them: leading zeros.
    return value8(x << (8 * (8 - n)));
}

// The mantissa of n (1 to 7) integer digits in x and f (1 to 8) decimals
// in y, as digit_bytes() gives them: up to eight digits are joined into one
// word and converted at once.
MESH_CONVERT_HOT_INLINE std::uint64_t mantissa(std::uint64_t x, int n, std::uint64_t y,
                                               int f) noexcept {
    if (n + f <= 8) {
        const std::uint64_t integer_digits = x & ((std::uint64_t{1} << (8 * n)) - 1);
        return value(integer_digits | (y << (8 * n)), n + f);
    }
    return std::uint64_t{value(x, n)} * powers[f] + value(y, f);
}

}  // namespace mesh::digit_words
