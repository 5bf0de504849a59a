#include "mesh/listing_numbers.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace mesh {

namespace {

constexpr bool is_space(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');  // tab, LF, VT, FF, CR
}

constexpr unsigned digit_value(char c) noexcept {
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'};
}

constexpr bool is_digit(char c) noexcept {
    return digit_value(c) < 10;
}

const char* skip_space(const char* p, const char* last) noexcept {
    while (p != last && is_space(*p))
        ++p;
    return p;
}

// Powers of ten that a double holds exactly.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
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

parsed<count> parse_integer(const char* first, const char* last) noexcept {
    const char* p = skip_space(first, last);
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* const digits = p;
    std::uint32_t value = 0;  // wraps, as counts always have
    while (p != last && is_digit(*p)) {
        value = value * 10u + digit_value(*p);
        ++p;
    }
    if (p == digits) return {0, first};
    if (negative) value = 0u - value;
    return {static_cast<count>(value & 0xffffu), p};
}

parsed<float> parse_decimal(const char* first, const char* last) noexcept {
    decimal_text t{};
    const char* p = skip_space(first, last);
    if (p != last && (*p == '+' || *p == '-')) {
        t.negative = *p == '-';
        ++p;
    }

    // Up to 19 significant digits go into the mantissa; with `scale` they
    // give the exact value whenever no non-zero digit was dropped.
    std::uint64_t mantissa = 0;
    int kept = 0;
    int scale = 0;
    bool exact = true;

    t.integer_first = p;
    while (p != last && is_digit(*p)) {
        const unsigned d = digit_value(*p++);
        if (kept < 19) {
            mantissa = mantissa * 10 + d;
            kept += mantissa != 0;
        } else {
            ++scale;
            exact = exact && d == 0;
        }
    }
    t.integer_last = p;
    t.fraction_first = t.fraction_last = p;
    if (p != last && *p == '.') {
        t.fraction_first = ++p;
        while (p != last && is_digit(*p)) {
            const unsigned d = digit_value(*p++);
            if (kept < 19) {
                mantissa = mantissa * 10 + d;
                kept += mantissa != 0;
                --scale;
            } else {
                exact = exact && d == 0;
            }
        }
        t.fraction_last = p;
    }
    if (t.integer_first == t.integer_last && t.fraction_first == t.fraction_last) {
        return {0.0f, first};
    }

    if (p != last && (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D')) {
        const char* q = p + 1;
        bool negative_exponent = false;
        if (q != last && (*q == '+' || *q == '-')) {
            negative_exponent = *q == '-';
            ++q;
        }
        if (q != last && is_digit(*q)) {
            int exponent = 0;
            while (q != last && is_digit(*q)) {
                if (exponent < exponent_cap)
                    exponent = exponent * 10 + static_cast<int>(digit_value(*q));
                ++q;
            }
            t.exponent = negative_exponent ? -exponent : exponent;
            p = q;
        }
    }

    double value;
    const int power = scale + t.exponent;
    if (exact && mantissa == 0) {
        value = 0.0;
    } else if (exact && mantissa <= max_exact_mantissa && power >= -max_exact_power &&
               power <= max_exact_power) {
        // Both operands are exact, so one IEEE operation rounds correctly.
        const auto m = static_cast<double>(mantissa);
        value = power < 0 ? m / exact_powers[-power] : m * exact_powers[power];
    } else {
        return {to_float(slow_to_double(t)), p};
    }
    return {to_float(t.negative ? -value : value), p};
}

}  // namespace mesh
