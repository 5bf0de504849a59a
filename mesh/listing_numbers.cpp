#include "mesh/listing_numbers.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "mesh/digit_words.h"

namespace mesh {

namespace {

// The text is the rest of a line in the reader's buffer: a line feed ends
// it, so white space stops there; and the buffer stays readable past its
// end, so digits can be read a word at a time right up to it.
constexpr bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

const char* skip_space(const char* p, const char* last) noexcept {
    while (p != last && is_space(*p))
        ++p;
    return p;
}

constexpr unsigned digit_value(char c) noexcept {
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'};
}

constexpr bool is_digit(char c) noexcept {
    return digit_value(c) < 10;
}

constexpr bool is_exponent_letter(char c) noexcept {
    return c == 'e' || c == 'E' || c == 'd' || c == 'D';
}

// --- Digits ------------------------------------------------------------------

struct digit_run {
    std::uint32_t value;
    int count;  // 0 to 8
};

inline digit_run read_digits(const char* p, const char* last) noexcept {
    const std::ptrdiff_t room = last - p;
    const std::uint64_t x = digit_words::digit_bytes(p);
    int n = digit_words::leading_digits(x);
    if (room < n) n = static_cast<int>(room);
    if (n == 0) return {0, 0};
    return {digit_words::value(x, n), n};
}

// Accumulates a run of digits of any length; `value` wraps around.
template <class T>
inline const char* accumulate_digits(const char* p, const char* last, T& value) noexcept {
    for (;;) {
        const digit_run run = read_digits(p, last);
        value = static_cast<T>(value * digit_words::powers[run.count] + run.value);
        p += run.count;
        if (run.count != 8) return p;
    }
}

// --- Decimal to double ----------------------------------------------------

using digit_words::exact_powers;
constexpr int max_exact_power = 22;
constexpr std::uint64_t max_exact_mantissa = std::uint64_t{1} << 53;

// An exponent this large decides the result whatever the digits are, so
// longer exponents can saturate here without changing any value.
constexpr int exponent_cap = 100000;

// Correct rounding to double never needs more than 768 significant digits;
// beyond those only whether any further digit is non-zero matters.
constexpr int max_kept_digits = 780;

struct decimal_text {
    const char* integer_first;
    const char* integer_last;
    const char* fraction_first;
    const char* fraction_last;
    int exponent;
    bool negative;
};

// The correctly rounded double of any decimal the fast path cannot take.
double slow_to_double(const decimal_text& t) noexcept {
    char text[max_kept_digits + 16];
    char* out = text;
    int kept = 0;
    int scale = t.exponent;
    bool sticky = false;
    auto take = [&](const char* first, const char* last, bool fraction) {
        for (const char* p = first; p != last; ++p) {
            if (kept == 0 && *p == '0') {
                if (fraction) --scale;
            } else if (kept < max_kept_digits) {
                *out++ = *p;
                ++kept;
                if (fraction) --scale;
            } else {
                if (!fraction) ++scale;
                sticky = sticky || *p != '0';
            }
        }
    };
    take(t.integer_first, t.integer_last, false);
    take(t.fraction_first, t.fraction_last, true);
    if (kept == 0) return t.negative ? -0.0 : 0.0;
    if (sticky) {
        *out++ = '1';
        ++kept;
        --scale;
    }
    *out++ = 'e';
    out = std::to_chars(out, text + sizeof text, scale).ptr;

    double value = 0.0;
    const auto result = std::from_chars(text, out, value, std::chars_format::scientific);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; the magnitude says which way it went.
        value = kept + scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return t.negative ? -value : value;
}

float to_float(double value) noexcept {
    // The double halfway between FLT_MAX and 2^128 and everything above it
    // round to infinity; a cast would leave that to the implementation.
    constexpr double overflow = 0x1.ffffffp127;
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace

parsed<count> parse_line_integer(const char* first, const char* last) noexcept {
    const char* p = skip_space(first, last);
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::uint32_t value = 0;  // wraps, as counts always have
    const char* const end = accumulate_digits(p, last, value);
    if (end == p) return {0, first};
    if (negative) value = 0u - value;
    return {static_cast<count>(value & 0xffffu), end};
}

parsed<float> parse_line_decimal(const char* first, const char* last) noexcept {
    decimal_text t{};
    const char* p = skip_space(first, last);
    if (p != last && (*p == '+' || *p == '-')) {
        t.negative = *p == '-';
        ++p;
    }

    // The mantissa is exact while it holds at most 19 digits.
    std::uint64_t mantissa = 0;
    t.integer_first = p;
    p = t.integer_last = accumulate_digits(p, last, mantissa);
    t.fraction_first = t.fraction_last = p;
    if (p != last && *p == '.') {
        t.fraction_first = ++p;
        p = t.fraction_last = accumulate_digits(p, last, mantissa);
    }
    const auto fraction_digits = static_cast<int>(t.fraction_last - t.fraction_first);
    const auto digits = static_cast<int>(t.integer_last - t.integer_first) + fraction_digits;
    if (digits == 0) return {0.0f, first};

    if (p != last && is_exponent_letter(*p)) {
        const char* q = p + 1;
        bool negative_exponent = false;
        if (q != last && (*q == '+' || *q == '-')) {
            negative_exponent = *q == '-';
            ++q;
        }
        if (q != last && is_digit(*q)) {
            int exponent = 0;
            for (; q != last && is_digit(*q); ++q) {
                if (exponent < exponent_cap)
                    exponent = exponent * 10 + static_cast<int>(digit_value(*q));
            }
            t.exponent = negative_exponent ? -exponent : exponent;
            p = q;
        }
    }

    if (digits <= 19) {
        if (mantissa == 0) return {t.negative ? -0.0f : 0.0f, p};
        const int power = t.exponent - fraction_digits;
        if (mantissa <= max_exact_mantissa && power >= -max_exact_power &&
            power <= max_exact_power) {
            // Both operands are exact, so one IEEE operation rounds correctly,
            // and the result lies far inside float range.
            const auto m = static_cast<double>(mantissa);
            const double value = power < 0 ? m / exact_powers[-power] : m * exact_powers[power];
            return {static_cast<float>(t.negative ? -value : value), p};
        }
    }
    return {to_float(slow_to_double(t)), p};
}

}  // namespace mesh
