/*
 * Feeds short texts to the listing's integer and decimal conversions and checks both the value and
 * how far into the text the parser got. Each kind of number has a table of rows run by one
 * parameterized test, where to_count or to_coordinate gives the value. Separate tests call
 * parse_integer and parse_decimal on a begin and end pointer and look at the returned next
 * pointer. Integers are expected modulo 65536, decimals as the exact bits of a float.
 */
#include "mesh/listing_numbers.h"
#include "tests/support/number_forms.h"
#include "tests/support/whole_numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// The text is a string_view so that a row can hold a NUL: with the sv suffix the view keeps its
// full length instead of ending at the first zero byte.
struct integer_case {
    const char* name;
    std::string_view text;
    mesh::count expected;
};

// Out-of-range values wrap and do not saturate: 99999999999 is 0x174876E7FF, whose low 16 bits are
// 0xE7FF, or 59391, while clamping would give 65535. Text without a number gives 0, the same as a
// written 0. The NUL row is split into two literals to keep the escape apart from the digit, since
// \03 would be read as one octal character.
const integer_case integer_cases[] = {
    {"plain", "8", 8},
    {"text_after_the_digits", "8;", 8},
    {"every_kind_of_leading_white_space", " \t\n\v\f\r12", 12},
    {"plus_sign", "+5", 5},
    {"minus_one_is_the_largest_count", "-1", 65535},
    {"largest_count", "65535", 65535},
    {"wraps_at_2_to_the_16", "65536", 0},
    {"wraps_in_32_bits_then_keeps_16", "4294967297", 1},
    {"long_digit_run", "99999999999", 59391},
    {"no_digits", "abc", 0},
    {"sign_alone", "-", 0},
    {"two_signs", "+-3", 0},
    {"blank_after_sign", "- 3", 0},
    {"empty", "", 0},
    {"decimal_point_ends_it", "3.9", 3},
    {"nul_ends_it",
     "12\0"
     "3"sv,
     12},
    {"closing_brace", "}", 0},
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in a failure, where
// it would otherwise dump the struct's raw bytes.
void PrintTo(const integer_case& c, std::ostream* out) {
    *out << c.name;
}

class integer_conversion : public testing::TestWithParam<integer_case> {};

TEST_P(integer_conversion, value) {
    EXPECT_EQ(test_support::to_count(GetParam().text), GetParam().expected);
}

// Row names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(cases, integer_conversion, testing::ValuesIn(integer_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The next pointer tells a caller whether anything was read. In the first text it moves past two
// blanks, the sign and two digits, 5 characters in all. In the second no number follows the
// blanks, so it goes back to the very start and does not stay behind the skipped blanks.
TEST(integer_conversion, stops_after_the_number_or_stays_put) {
    const std::string_view text = "  -42;,";
    EXPECT_EQ(test_support::parse_integer(text.data(), text.data() + text.size()).next,
              text.data() + 5);
    const std::string_view none = "  ;1";
    EXPECT_EQ(test_support::parse_integer(none.data(), none.data() + none.size()).next,
              none.data());
}

constexpr float infinity = std::numeric_limits<float>::infinity();

struct decimal_case {
    const char* name;
    std::string_view text;
    float expected;  // compared bit for bit
};

// Expected values come from the compiler's own, correctly rounded reading
// of a double literal, narrowed to float: the conversion the listing asks for.
const decimal_case decimal_cases[] = {
    {"exporter_form", "1.000000", 1.0f},
    {"negative_fraction", "-12.345678", static_cast<float>(-12.345678)},
    {"fraction_rounds", "0.654321", static_cast<float>(0.654321)},
    {"plus_sign", "+2", 2.0f},
    {"leading_white_space", " \t1.5", 1.5f},
    {"integer_only", "300", 300.0f},
    {"point_last", "5.", 5.0f},
    {"point_first", ".5", 0.5f},
    {"negative_point_first", "-.5", -0.5f},
    {"point_alone", ".", 0.0f},
    {"e_exponent", "3e2", 300.0f},
    {"E_exponent_with_sign", "3E+2", 300.0f},
    {"negative_exponent", "2e-1", static_cast<float>(2e-1)},
    {"d_exponent", "1.5d2", 150.0f},
    {"D_exponent", "1.5D2", 150.0f},
    {"letter_without_digits", "1e", 1.0f},
    {"letter_and_sign_without_digits", "1e+", 1.0f},
    {"letter_then_text", "1ex", 1.0f},
    {"delimiter_ends_it", "1.5;2", 1.5f},
    {"comma_ends_it", "1,5", 1.0f},
    {"second_point_ends_it", "1..5", 1.0f},
    {"text", "abc", 0.0f},
    {"sign_alone", "-", 0.0f},
    {"no_words", "inf", 0.0f},
    {"no_nan", "nan", 0.0f},
    {"no_hexadecimal", "0x10", 0.0f},
    {"negative_zero", "-0", -0.0f},
    {"negative_zero_with_exponent", "-0.000e5", -0.0f},
    {"beyond_float_range", "1e39", infinity},
    {"beyond_float_range_negative", "-1e39", -infinity},
    {"beyond_double_range", "1e400", infinity},
    {"largest_float", "3.4028234663852886e38", std::numeric_limits<float>::max()},
    {"overflow_threshold", "3.40282356779733661637539395458142568448e38", infinity},
    {"just_below_the_threshold", "3.4028235677973362e38", std::numeric_limits<float>::max()},
    {"smallest_subnormal", "1.401298464324817e-45", std::numeric_limits<float>::denorm_min()},
    {"below_half_the_smallest_subnormal", "7e-46", 0.0f},
    {"underflow_negative", "-1e-50", -0.0f},
    {"below_double_range", "1e-400", 0.0f},
    {"halfway_after_rounding_to_double", "1.0000000596046447753906251", 1.0f},
    {"more_digits_than_fit", "123456789012345678901234567890",
     static_cast<float>(1.2345678901234568e29)},
    {"long_fraction", "1.00000000000000000000000000001", 1.0f},
    {"many_leading_zeros", "0.0000000000000000000000000000000000001", static_cast<float>(1e-37)},
    {"huge_exponent_digits", "1e000000000000000000000000001", 10.0f},
    {"nul_ends_it",
     "2\0"
     "5"sv,
     2.0f},
};

void PrintTo(const decimal_case& c, std::ostream* out) {
    *out << c.name;
}

class decimal_conversion : public testing::TestWithParam<decimal_case> {};

// Bits are compared because -0.0f == 0.0f holds for floats, so a lost sign in the negative_zero
// and underflow_negative rows would go unnoticed. The message adds the readable value to the two
// bit patterns.
TEST_P(decimal_conversion, bits) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(test_support::to_coordinate(GetParam().text)),
              std::bit_cast<std::uint32_t>(GetParam().expected))
        << test_support::to_coordinate(GetParam().text) << " for " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(cases, decimal_conversion, testing::ValuesIn(decimal_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(decimal_conversion, digit_strings_as_long_as_a_line) {
    // 254 digits: the slow path must take them all, not overrun a buffer.
    EXPECT_EQ(test_support::to_coordinate("0." + std::string(252, '0')), 0.0f);
    // 1e253 still fits a double, so the infinity here comes from narrowing to float. In the next
    // check the 1 stands at the 101st decimal place, so 1e-101 times 1e110 leaves 1e9: the leading
    // zeros and the exponent must be added up before the range is judged.
    EXPECT_EQ(test_support::to_coordinate("1" + std::string(253, '0')), infinity);
    EXPECT_EQ(test_support::to_coordinate("0." + std::string(100, '0') + "1e110"),
              static_cast<float>(1e9));
}

TEST(decimal_conversion, a_far_digit_still_breaks_a_tie) {
    // Exactly halfway between two doubles, the lower of which is itself
    // halfway between two floats: the tie goes down twice, unless a non-zero
    // digit anywhere after it lifts the double, and so the float, up.
    const std::string halfway = "1.00000005960464488641292746251565404236316680908203125";
    // The text is 1 + 2^-24 + 2^-53. Ties go to even, so the double becomes 1 + 2^-24 and the
    // float 1.
    EXPECT_EQ(test_support::to_coordinate(halfway), 1.0f);
    // The last digit lies 5000 zeros further on. If it is dropped, the result is 1 again; if it
    // counts, the double ends just above 1 + 2^-24 and the float goes up to 1 + 2^-23.
    EXPECT_EQ(test_support::to_coordinate(halfway + std::string(5000, '0') + "1"),
              std::nextafter(1.0f, 2.0f));
}

// An exponent letter and sign with no digit behind them are not part of the number, so next points
// at the e, 4 characters in, and not at the semicolon.
TEST(decimal_conversion, stops_in_front_of_an_unfinished_exponent) {
    const std::string_view text = "1.25e+;";
    EXPECT_EQ(test_support::parse_decimal(text.data(), text.data() + text.size()).next,
              text.data() + 4);
}

}  // namespace
