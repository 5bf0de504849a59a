#pragma once

// The number forms exporters write, read a word of digits at a time
// (digit_words.h) by the portable kernel, for every line a vector kernel's
// own form does not fit. Each reader gives where its number stopped, or no
// end for any other form, which the general way then takes.
//
// A coordinate: an optional blank, an optional minus, 1 to 7 integer
// digits, '.', 1 to 9 decimals, at most 15 digits in all, then optionally
// e or E, a sign and 1 to 3 digits (printf's %e). Its value is the general
// way's by construction: the digits make a mantissa below 10^15 < 2^53 and
// the power of ten is kept within 10^22, so both are exact doubles and the
// one division or multiplication rounds correctly, as there, before the
// same cast to float.

#include <bit>
#include <cstdint>

#include "base/compiler.h"
#include "mesh/digit_words.h"

namespace kernels::exporter_numbers {

template <class T>
struct number {
    const char* end;  // nullptr when the text is in another form
    T value;
};

// How far past its start a coordinate's reading can look: a blank, a minus,
// seven digits and the point, nine decimals, four bytes of exponent and a
// word of digits read from there.
inline constexpr std::ptrdiff_t coordinate_room = 1 + 1 + 8 + 9 + 4 + 8;

MESH_CONVERT_HOT_INLINE bool is_digit(char c) noexcept {
    return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') < 10;
}

MESH_CONVERT_HOT_INLINE number<float> coordinate(const char* p) noexcept {
    p += *p == ' ';
    const bool negative = *p == '-';
    p += negative;
    const std::uint64_t x = mesh::digit_words::digit_bytes(p);
    const int n = mesh::digit_words::leading_digits_upto7(x);  // eight digits fail at the '.'
    if (n == 0 || p[n] != '.') return {nullptr, 0};
    const char* const fraction = p + n + 1;
    const std::uint64_t y = mesh::digit_words::digit_bytes(fraction);
    int f = mesh::digit_words::leading_digits(y);
    if (f == 0) return {nullptr, 0};
    std::uint64_t mantissa;
    if (f == 8 && is_digit(fraction[8])) {
        // A ninth decimal is past the word.
        if (n > 6) return {nullptr, 0};
        mantissa = mesh::digit_words::value(x, n) * std::uint64_t{mesh::digit_words::powers[9]} +
                   mesh::digit_words::value(y, 8) * 10 + static_cast<unsigned>(fraction[8] - '0');
        f = 9;
    } else {
        // At most 7 + 8 digits.
        mantissa = mesh::digit_words::mantissa(x, n, y, f);
    }
    const char* end = fraction + f;
    int power = -f;
    if ((*end | 0x20) == 'e') {
        const char sign = end[1];
        if (sign != '+' && sign != '-') return {nullptr, 0};
        const std::uint64_t e = mesh::digit_words::digit_bytes(end + 2);
        const int k = mesh::digit_words::leading_digits_upto7(e);
        if (k == 0 || k > 3) return {nullptr, 0};
        const auto exponent = static_cast<int>(mesh::digit_words::value(e, k));
        power += sign == '-' ? -exponent : exponent;
        end += 2 + k;
    }
    if (power < -22 || power > 22) return {nullptr, 0};
    const auto m = static_cast<double>(static_cast<std::int64_t>(mantissa));
    const double value = power < 0 ? m / mesh::digit_words::exact_powers[-power]
                                   : m * mesh::digit_words::exact_powers[power];
    // Rounding is the same on both sides of zero, and a minus before zero
    // gives negative zero. The sign goes on as a bit: as a choice it is a
    // branch that random signs mispredict every other number.
    const auto rounded = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    return {end, std::bit_cast<float>(rounded | std::uint32_t{negative} << 31)};
}

// 0x80 in exactly the bytes of eight characters that are `mark`.
template <char mark>
MESH_CONVERT_HOT_INLINE std::uint64_t marks_in(const char* p) noexcept {
    constexpr std::uint64_t lows = 0x7f7f7f7f7f7f7f7full;
    const std::uint64_t t = mesh::digit_words::text_word(p) ^
                            (0x0101010101010101ull * static_cast<unsigned char>(mark));
    return ~(((t & lows) + lows) | t | lows);
}

// Where the first `mark` stands among the 24 characters from p, or 24 when
// none does: a coordinate or an index and its separator are at most that
// long. Found ahead of the reading, so that the numbers after it need not
// wait for the one before.
template <char mark>
MESH_CONVERT_HOT_INLINE unsigned first_mark(const char* p) noexcept {
    const std::uint64_t a = marks_in<mark>(p);
    const std::uint64_t b = marks_in<mark>(p + 8);
    const std::uint64_t c = marks_in<mark>(p + 16);
    const auto in = [](std::uint64_t m) noexcept {
        return static_cast<unsigned>(std::countr_zero(m)) >> 3;  // 8 when none
    };
    return a != 0 ? in(a) : b != 0 ? 8 + in(b) : 16 + in(c);
}

// Bit i set where the character i from p is `mark`, for the 32 from p.
template <char mark>
MESH_CONVERT_HOT_INLINE std::uint32_t mark_bits(const char* p) noexcept {
    // The multiplication gathers the top bit of each byte into the top byte.
    const auto bits = [](std::uint64_t m) noexcept {
        return static_cast<std::uint32_t>(((m >> 7) * 0x0102040810204080ull) >> 56);
    };
    return bits(marks_in<mark>(p)) | bits(marks_in<mark>(p + 8)) << 8 |
           bits(marks_in<mark>(p + 16)) << 16 | bits(marks_in<mark>(p + 24)) << 24;
}

// An index: an optional blank, then 1 to 7 digits, taken modulo 2^16 as the
// general way takes it.
inline constexpr std::ptrdiff_t index_room = 1 + 8;

MESH_CONVERT_HOT_INLINE number<std::uint32_t> index(const char* p) noexcept {
    p += *p == ' ';
    const std::uint64_t x = mesh::digit_words::digit_bytes(p);
    const int n = mesh::digit_words::leading_digits_upto7(x);
    if (n == 0) return {nullptr, 0};
    return {p + n, mesh::digit_words::value(x, n) & 0xffffu};
}

}  // namespace kernels::exporter_numbers
