#pragma once

// The rows that a vector kernel checks a vertex field against, and by which
// it gathers the field's digits, for the line forms that exporters write.
// Each field has an optional blank (not before the first field), an optional
// minus, integer digits, '.', one to nine decimals, and optionally printf's
// %e exponent: e or E, a sign and one to three digits. All three fields have
// the same count of decimals and of exponent digits, and each field fits in
// fifteen bytes. So a field has at most fourteen digits, and its mantissa is
// below 2^53. The rows are built at compile time and serve every
// instruction set that has a 16-byte table lookup.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/compiler.h"
#include "mesh/digit_words.h"

namespace kernels::field_rows {

constexpr unsigned most_decimals = 9;
constexpr unsigned most_exponent_digits = 3;
constexpr unsigned longest_field = 15;

// Each field is checked in its window, the sixteen bytes that end with the
// field's ';'. Two nibble lookups give every byte's classes. The classes
// that a field's bytes may have depend only on the counts of decimals and
// exponent digits, on the field's length and on whether the field starts
// with a blank.
namespace byte_class {
constexpr std::uint8_t digit = 1, point = 2, minus = 4, blank = 8, letter_e = 16, sign = 32;
constexpr std::uint8_t any = 64;  // every byte has this class, so any byte may precede a field
}  // namespace byte_class

constexpr std::uint8_t class_of_low_nibble(unsigned n) noexcept {
    using namespace byte_class;
    return static_cast<std::uint8_t>(any | (n <= 9 ? digit : 0) | (n == 0 ? blank : 0) |
                                     (n == 5 ? letter_e : 0) | (n == 0xb ? sign : 0) |
                                     (n == 0xd ? minus | sign : 0) | (n == 0xe ? point : 0));
}

constexpr std::uint8_t class_of_high_nibble(unsigned n) noexcept {
    using namespace byte_class;
    return static_cast<std::uint8_t>(any | (n == 3 ? digit : 0) |
                                     (n == 2 ? point | minus | blank | sign : 0) |
                                     (n == 4 || n == 6 ? letter_e : 0));
}

// The bytes after a field's decimals: none, or the e, the sign and the digits.
constexpr unsigned tail_of(unsigned exponent_digits) noexcept {
    return exponent_digits == 0 ? 0 : exponent_digits + 2;
}

// A form's number comes from its counts of exponent digits and decimals, and
// a field's entry from its form and its length. A field of `length` bytes
// before its ';' stands at window bytes 15 - length to 14.
constexpr unsigned form_number(unsigned exponent_digits, unsigned decimals) noexcept {
    return exponent_digits * (most_decimals + 1) + decimals;
}

constexpr unsigned forms = form_number(most_exponent_digits + 1, 0);

struct alignas(16) row16 {
    std::uint8_t values[16];
};

// What a field's window is checked against and how the field's digits are
// gathered, together, so that one index reaches both.
struct alignas(64) field_entry {
    // The classes that each window byte may have, without and with a
    // leading blank. A row that no field can match allows nothing, not even
    // the ';'.
    row16 classes[2];
    // The shuffle control that gathers the field's digits into sixteen
    // places ending with the last decimal, leaving out the point and any
    // exponent. With d decimals, places 16 - d on hold the decimals, and the
    // places before them hold the integer part. A place before the field's
    // first byte takes no byte, and a blank or minus in the field reads as
    // a zero.
    row16 shuffle;
};

constexpr row16 allowed_classes(unsigned form, unsigned length, unsigned blank_first) noexcept {
    using namespace byte_class;
    const unsigned decimals = form % (most_decimals + 1);
    const unsigned exponent_digits = form / (most_decimals + 1);
    const unsigned tail = tail_of(exponent_digits);
    row16 t{};
    if (decimals == 0 || length < decimals + 2 + blank_first + tail) return t;
    // The integer part's bytes, including a minus: at most seven integer
    // digits, as every kernel takes them.
    const unsigned integers = length - decimals - 1 - blank_first - tail;
    if (integers > 8) return t;
    for (unsigned i = 0; i != 15 - length; ++i)
        t.values[i] = any;
    unsigned at = 15 - length;
    if (blank_first != 0) t.values[at++] = blank;
    t.values[at++] = integers == 8 ? minus : integers > 1 ? digit | minus : digit;
    while (at != 14 - tail - decimals)
        t.values[at++] = digit;
    t.values[at++] = point;
    while (at != 15 - tail)
        t.values[at++] = digit;
    if (exponent_digits != 0) {
        t.values[at++] = letter_e;
        t.values[at++] = sign;
        while (at != 15)
            t.values[at++] = digit;
    }
    t.values[15] = any;  // the ';', found by its own mask
    return t;
}

constexpr row16 places_of(unsigned form, unsigned length) noexcept {
    const unsigned decimals = form % (most_decimals + 1);
    const unsigned tail = tail_of(form / (most_decimals + 1));
    row16 t{};
    for (unsigned place = 0; place != 16; ++place) {
        const bool in_field = place >= 2 + tail && place + length >= 17 + tail;
        t.values[place] = !in_field                ? 0x80
                          : place >= 16 - decimals ? static_cast<std::uint8_t>(place - 1 - tail)
                                                   : static_cast<std::uint8_t>(place - 2 - tail);
    }
    return t;
}

constexpr field_entry field_entry_of(unsigned entry) noexcept {
    const unsigned form = entry / (longest_field + 1), length = entry % (longest_field + 1);
    return {{allowed_classes(form, length, 0), allowed_classes(form, length, 1)},
            places_of(form, length)};
}

constexpr unsigned field_entries = forms * (longest_field + 1);

// An exponent's power of ten less the decimals, offset by the greatest power
// that a double holds exactly, picks the factor that multiplies the mantissa
// and the one that divides it; one of the two is 1. Both are exact, so the
// one rounding is the same as the general way's.
constexpr unsigned greatest_power = 22;

constexpr unsigned scale_powers = 2 * greatest_power + 1;

constexpr double times_of(unsigned power) noexcept {
    return power >= greatest_power ? mesh::digit_words::exact_powers[power - greatest_power] : 1.0;
}

// Each field's exponent, as its window gives it (exponent_shuffle_of()).
struct exponents {
    int x, y, z;
};

// The shuffle control that moves a window's exponent to its last four
// bytes: the sign, then the digits, right-aligned. The rows are numbered by
// the count of digits, and every other place takes no byte.
constexpr row16 exponent_shuffle_of(unsigned digits) noexcept {
    row16 t{};
    for (unsigned place = 0; place != 16; ++place)
        t.values[place] = 0x80;
    if (digits == 0) return t;
    t.values[12] = static_cast<std::uint8_t>(14 - digits);
    for (unsigned i = 0; i != digits; ++i)
        t.values[15 - i] = static_cast<std::uint8_t>(14 - i);
    return t;
}

constexpr double over_of(unsigned power) noexcept {
    return power < greatest_power ? mesh::digit_words::exact_powers[greatest_power - power] : 1.0;
}

// Finds where a line's three fields end (each at its ';'), how long each is,
// and the form that the first field shows. The inputs are the line's ';'
// mask (bit i for byte i from the first field's start), its first '.' and,
// for the exponent form, its first e. The result is not valid where a field
// is longer than a window or the counts are outside the forms; the rows then
// hold the other two fields to the same form.
struct field_form {
    unsigned end[3];
    unsigned length[3];
    unsigned decimals;
    unsigned exponent_digits;
    bool valid;
};

template <bool with_exponent>
MESH_CONVERT_HOT_INLINE field_form field_form_of(std::uint64_t semicolons, unsigned point,
                                                 unsigned letter_e) noexcept {
    const std::uint64_t after1 = semicolons & (semicolons - 1);
    const std::uint64_t after2 = after1 & (after1 - 1);
    field_form f;
    f.end[0] = static_cast<unsigned>(std::countr_zero(semicolons));
    f.end[1] = static_cast<unsigned>(std::countr_zero(after1));
    f.end[2] = static_cast<unsigned>(std::countr_zero(after2));
    f.length[0] = f.end[0];
    f.length[1] = f.end[1] - f.end[0] - 1;
    f.length[2] = f.end[2] - f.end[1] - 1;
    f.exponent_digits = with_exponent ? f.end[0] - letter_e - 2 : 0;
    f.decimals = (with_exponent ? letter_e : f.end[0]) - point - 1;
    f.valid = ((f.length[0] | f.length[1] | f.length[2]) <= longest_field) &
              (f.decimals - 1 < most_decimals) & (f.exponent_digits <= most_exponent_digits);
    return f;
}

// The array type is spelled out: deducing the type of hundreds of rows
// passes clang's limit on nested expressions.
template <class Row, std::size_t... row>
constexpr auto every_row(Row make, std::index_sequence<row...>) noexcept {
    return std::array<decltype(make(0u)), sizeof...(row)>{make(static_cast<unsigned>(row))...};
}

constexpr row16 nibble_row(std::uint8_t (*of)(unsigned)) noexcept {
    row16 t{};
    for (unsigned i = 0; i != 16; ++i)
        t.values[i] = of(i);
    return t;
}

// The rows and the powers of ten, once for every kernel that reads by them.
struct row_tables {
    // A byte's classes: the classes of its low nibble and of its high one, together.
    row16 low_nibble_classes = nibble_row(class_of_low_nibble);
    row16 high_nibble_classes = nibble_row(class_of_high_nibble);
    std::array<field_entry, field_entries> fields =
        every_row(field_entry_of, std::make_index_sequence<field_entries>{});
    // By power of ten, offset by the greatest: the factor that multiplies
    // and the one that divides, one of them 1.
    std::array<double, scale_powers> times =
        every_row(times_of, std::make_index_sequence<scale_powers>{});
    std::array<double, scale_powers> over =
        every_row(over_of, std::make_index_sequence<scale_powers>{});
    std::array<row16, most_exponent_digits + 1> exponent_shuffles =
        every_row(exponent_shuffle_of, std::make_index_sequence<most_exponent_digits + 1>{});
};

inline constexpr row_tables tables{};

}  // namespace kernels::field_rows
