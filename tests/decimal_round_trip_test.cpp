// The decimal conversion checked against std::to_chars, an independent and
// correctly rounded source: a float's shortest text, and its 9-digit
// exponent form, both name that float, so reading either back must give the
// same bits, but for the ties that rounding through double makes (see
// expected_reading). Each text is read both as a string and as the rest of a
// line in a padded buffer, which is where the reader's fast path runs.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "mesh/listing_numbers.h"
#include "tests/support/listing_model.h"
#include "tests/support/number_forms.h"
#include "text/text_lines.h"

namespace {

std::uint32_t bits_of(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// The text as the reader meets it: inside a line, with readable bytes behind.
float read_in_line(std::string_view text) {
    std::array<char, 128 + text::text_lines::read_slack> buffer{};
    text.copy(buffer.data(), text.size());
    buffer[text.size()] = ';';
    return mesh::parse_line_decimal(buffer.data(), buffer.data() + text.size() + 1).value;
}

// What a form of `f` must read as. Nearly always `f` itself; but the text is
// rounded to double first, and where that double lands exactly halfway
// between `f` and a neighbour, the tie goes to the even one of the two. That
// is the one way it may differ, and it is checked to be that way.
::testing::AssertionResult expected_reading(std::string_view form, float f, float& expected) {
    double d = 0;
    std::from_chars(form.data(), form.data() + form.size(), d);
    expected = static_cast<float>(d);
    if (bits_of(expected) == bits_of(f)) return ::testing::AssertionSuccess();
    const double midpoint = (static_cast<double>(f) + static_cast<double>(expected)) / 2;
    if (std::nextafter(f, expected) == expected && d == midpoint && (bits_of(expected) & 1) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::string(form) << " does not name " << f;
}

// True when both readings of both forms of `f` are right.
::testing::AssertionResult round_trips(float f) {
    char text[64];
    const auto shortest = std::to_chars(text, text + sizeof text, f);
    const auto nine =
        std::to_chars(shortest.ptr + 1, text + sizeof text, f, std::chars_format::scientific, 8);
    for (std::string_view form :
         {std::string_view(text, static_cast<std::size_t>(shortest.ptr - text)),
          std::string_view(shortest.ptr + 1,
                           static_cast<std::size_t>(nine.ptr - shortest.ptr - 1))}) {
        float expected;
        if (auto named = expected_reading(form, f, expected); !named) return named;
        const float as_string = test_support::to_coordinate(form);
        const float in_line = read_in_line(form);
        if (bits_of(as_string) != bits_of(expected) || bits_of(in_line) != bits_of(expected)) {
            return ::testing::AssertionFailure() << std::string(form) << " gave " << as_string
                                                 << " and " << in_line << ", not " << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

// Six decimals, as exporters print: not the float itself, but whatever the
// text rounds to through double, which the plain model works out its own way.
::testing::AssertionResult six_decimals_read_as_modelled(float f) {
    char text[64];
    const auto fixed = std::to_chars(text, text + sizeof text, f, std::chars_format::fixed, 6);
    const std::string_view form(text, static_cast<std::size_t>(fixed.ptr - text));
    const float expected = test_support::model_decimal(form);
    if (bits_of(test_support::to_coordinate(form)) != bits_of(expected) ||
        bits_of(read_in_line(form)) != bits_of(expected)) {
        return ::testing::AssertionFailure() << std::string(form) << " is not read as " << expected;
    }
    return ::testing::AssertionSuccess();
}

TEST(decimal_round_trip, spread_of_float_bit_patterns) {
    // A stride through all of them: every exponent, sign and mantissa region.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isfinite(f)) continue;  // no words such as inf in a listing
        ASSERT_TRUE(round_trips(f));
    }
}

TEST(decimal_round_trip, random_float_bit_patterns) {
    std::mt19937 pick(20261216);
    for (int i = 0; i != 200000; ++i) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(pick()));
        if (!std::isfinite(f)) continue;  // no words such as inf in a listing
        ASSERT_TRUE(round_trips(f));
    }
}

TEST(decimal_round_trip, exporter_coordinates) {
    std::mt19937 pick(7);
    std::uniform_real_distribution<float> coordinate(-10000.0f, 10000.0f);
    for (int i = 0; i != 200000; ++i)
        ASSERT_TRUE(six_decimals_read_as_modelled(coordinate(pick)));
}

#if defined(MESH_CONVERT_EXHAUSTIVE_FLOAT_TEST)
TEST(decimal_round_trip, every_float) {
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; ++bits) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isfinite(f)) continue;  // no words such as inf in a listing
        ASSERT_TRUE(round_trips(f));
    }
}
#endif

struct hard_case {
    const char* name;
    const char* text;
    float expected;
};

constexpr float denorm_min = std::numeric_limits<float>::denorm_min();
constexpr float infinity = std::numeric_limits<float>::infinity();

const hard_case hard_cases[] = {
    // The shortest text of 0x15ae43fd rounds to the double exactly halfway
    // to the next float up, and the tie goes there: found by reading back
    // every float.
    {"shortest_text_that_ties_through_double", "7.038531e-26", 7.0385313081487913e-26f},
    // Rounding to double first lands exactly halfway between two floats, and
    // the tie goes to even, though the text lies above the halfway point.
    {"halfway_after_double", "1.0000000596046447753906251", 1.0f},
    {"just_above_halfway_in_double", "1.0000000596046449", std::nextafter(1.0f, 2.0f)},
    {"half_the_smallest_subnormal_ties_to_zero",
     "7."
     "006492321624085354618647916449580656401309709382578858785341419448955413429303007433190941810"
     "60791015625e-46",
     0.0f},
    {"above_half_the_smallest_subnormal", "7.0064923216240862e-46", denorm_min},
    {"one_and_a_half_subnormals_tie_to_two",
     "2."
     "101947696487225606385594374934874196920392912814773657635602425834686624028790902229957282543"
     "182373046875e-45",
     2 * denorm_min},
    {"between_largest_subnormal_and_smallest_normal_ties_up",
     "1."
     "175494280757364291727882991035766513322858992758990427682963118425003064965173038558532425668"
     "0905818939208984375e-38",
     std::numeric_limits<float>::min()},
    {"overflow_threshold", "3.40282356779733661637539395458142568448e38", infinity},
    {"just_below_the_overflow_threshold", "3.4028235677973362e38",
     std::numeric_limits<float>::max()},
    {"negative_overflow_threshold", "-3.40282356779733661637539395458142568448e38", -infinity},
    {"negative_zero", "-0.0", -0.0f},
    {"negative_zero_plain", "-0.000000", -0.0f},
    {"d_exponent", "2.5d-3", 0.0025f},
    {"D_exponent", "2.5D+3", 2500.0f},
    {"long_digit_string", "3.14159265358979323846264338327950288419716939937510582097494459",
     static_cast<float>(3.14159265358979323846)},
    {"long_integer_part", "123456789012345678901234567890123456789",
     static_cast<float>(123456789012345678901234567890123456789.0)},
    {"many_leading_zeros_then_digits",
     "0.000000000000000000000000000000000000000000001401298464324817", denorm_min},
};

class decimal_hard_case : public ::testing::TestWithParam<hard_case> {};

void PrintTo(const hard_case& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(decimal_hard_case, bits) {
    const auto& c = GetParam();
    EXPECT_EQ(bits_of(test_support::to_coordinate(c.text)), bits_of(c.expected)) << c.text;
    EXPECT_EQ(bits_of(read_in_line(c.text)), bits_of(c.expected)) << c.text;
    EXPECT_EQ(bits_of(test_support::model_decimal(c.text)), bits_of(c.expected)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(cases, decimal_hard_case, ::testing::ValuesIn(hard_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
