#include "kernels/line_kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "kernels/listing_pass.h"
#include "mesh/listing_reader.h"
#include "mesh/mesh_writer.h"
#include "tests/support/general_pass.h"
#include "tests/support/kernel_names.h"
#include "tests/support/kernel_readers.h"
#include "tests/support/memory_streams.h"
#include "text/text_lines.h"

namespace {

using kernels::line_kernel;
using namespace std::string_literals;

// --- The choice ---------------------------------------------------------

struct choice_case {
    const char* name;
    kernels::cpu_facts cpu;
    line_kernel expected;
};

const choice_case choice_cases[] = {
    {"neither_x86_64_nor_arm64", {false, false, false, false, false, false}, line_kernel::portable},
    {"arm64_has_neon_always", {false, false, false, false, false, true}, line_kernel::neon},
    {"x86_64_without_avx2", {true, true, false, true, true}, line_kernel::ssse3},
    // The first x86-64 processors had SSE3 at most.
    {"x86_64_without_ssse3", {true, false, false, false, false}, line_kernel::portable},
    {"avx2_bmi_and_a_system_that_saves_it", {true, true, true, true, true}, line_kernel::avx2},
    // Some virtual machines offer AVX2 but hide the bit instructions.
    {"avx2_without_bmi", {true, true, true, false, true}, line_kernel::ssse3},
    // The wide registers would be lost at the first task switch.
    {"avx2_but_the_system_does_not_save_it", {true, true, true, true, false}, line_kernel::ssse3},
};

TEST(line_kernel_choice, takes_the_fastest_the_processor_and_system_allow) {
    for (const auto& c : choice_cases) {
        EXPECT_EQ(kernels::choose_line_kernel(c.cpu), c.expected) << c.name;
    }
}

TEST(line_kernel_choice, this_processor_runs_its_choice) {
    const line_kernel best = kernels::best_line_kernel();
    EXPECT_EQ(best, kernels::choose_line_kernel(kernels::this_cpu()));
    EXPECT_TRUE(kernels::runs_here(best));
    std::printf("this processor reads lines with the %s kernel\n",
                std::string(test_support::kernel_name(best)).c_str());
}

// --- Every kernel against the general way --------------------------------

class kernel_test : public testing::TestWithParam<line_kernel> {
  protected:
    void SetUp() override {
        if (!kernels::runs_here(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the "
                         << test_support::kernel_name(GetParam()) << " kernel";
        }
    }
};

std::string kernel_label(const testing::TestParamInfo<line_kernel>& info) {
    return std::string(test_support::kernel_name(info.param));
}

class no_report final : public kernels::pass_report {
  public:
    void vertex_count(mesh::count) noexcept override {}
    void face_count(mesh::count) noexcept override {}
};

struct pass_result {
    kernels::pass_end end;
    std::string mesh;
};

pass_result convert_all(std::string_view listing, test_support::kernel_or_general kernel,
                        std::size_t buffer, std::size_t block) {
    test_support::memory_source source(listing);
    test_support::memory_sink output;
    mesh::listing_reader reader(source, buffer);
    mesh::mesh_writer writer(output, block);
    no_report report;
    const auto pass = test_support::convert_with(kernel, reader, writer, report);
    EXPECT_FALSE(writer.finish());
    return {pass.end, output.bytes()};
}

// What a pass with `kernel` makes of a listing: every vertex and face, bit
// for bit, and how it ended.
std::string read_all(std::string_view listing, test_support::kernel_or_general kernel) {
    const auto pass = convert_all(listing, kernel, text::text_lines::default_buffer,
                                  mesh::mesh_writer::default_block);
    return pass.mesh + "|" + std::to_string(static_cast<int>(pass.end));
}

struct line_case {
    const char* name;
    std::string line;
    bool kernels_take_it;  // every kernel does the same; the general way takes the rest
};

const line_case vertex_lines[] = {
    {"exporter_form", "1.000000;1.000000;-1.000000;,", true},
    {"two_integer_digits_and_minus", "-12.345678;99.999999;-0.000001;;", true},
    {"negative_zeros", "-0.000000;-00.000000;0.000000;,", true},
    {"longest_six_decimal_line", "-95.919466;-96.690440;-77.507675;,", true},
    {"exponent_past_the_longest", "-95.919466;-96.690440;-77.507675e+05;,", true},
    {"plus_for_the_point", "05.000000;-5+956691;-8.336723;,", false},
    {"indented_blank", " 1.724368;3.032132;1.075000;,", true},
    {"indented_tabs", "\t\t-0.5;0.25;-0.000000;,", true},
    {"nothing_after_the_third_semicolon", "1.000000;2.000000;3.000000;", true},
    {"cr_lf_leftover", "1.000000;2.000000;3.000000;,\r", true},
    {"one_to_nine_decimals", "1.5;-2.25;3.123456789;,", true},
    {"five_decimals", "1.00000;2.00000;-3.00000;,", true},
    {"integer_parts_of_seven_digits", "1234567.5;-99999.25;12345.123456;,", true},
    {"fifteen_digits", "1234567.12345678;0.000000001;-999999.999999999;,", true},
    {"blank_after_each_semicolon", "1.000000; 2.000000; -3.000000;,", true},
    {"exponents", "-9.591947e+01;1.000000e-05;3.5E+000;,", true},
    {"exponent_of_twenty_two_places", "1.000000e+16;1.5e-16;2.0e+22;,", true},
    {"three_digit_exponents", "1.5e+001; -2.25E-002; 3.0e+000;,", true},
    {"one_digit_exponents", "-1.5e+1;2.5e-1;3.5e+0;,", true},
    {"exponent_past_ten_to_the_22_in_the_last_field", "1.5e+01;2.5e+01;3.5e+23;,", true},
    {"sixteen_digits", "1234567.123456789;2.0;3.0;,", false},
    {"ten_decimals", "1.0123456789;2.0;3.0;,", false},
    {"eight_integer_digits", "12345678.5;2.0;3.0;,", false},
    {"power_past_ten_to_the_22", "1.5e-22;2.0;3.0;,", false},
    {"exponent_without_sign", "1.5e5;2.0;3.0;,", false},
    {"exponent_of_four_digits", "1.5e+0001;2.0;3.0;,", false},
    {"exponent_without_digits", "1.5e+;2.0;3.0;,", false},
    {"exponent_letter_d", "1.5d+01;2.0;3.0;,", false},
    {"two_blanks", "1.0;  2.0;3.0;,", false},
    {"blank_before_semicolon", "1.0 ;2.0;3.0;,", false},
    {"tab_after_semicolon", "1.0;\t2.0;3.0;,", false},
    {"integer_without_point", "1;2.0;3.0;,", false},
    {"no_integer_digit", ".000000;2.000000;3.000000;,", false},
    {"minus_without_integer_digit", "-.000000;2.000000;3.000000;,", false},
    {"plus_sign", "+1.000000;2.000000;3.000000;,", false},
    {"two_minus_signs", "--1.000000;2.000000;3.000000;,", false},
    {"minus_after_blank_then_blank", "- 1.0;2.0;3.0;,", false},
    {"minus_inside", "1-.000000;2.000000;3.000000;,", false},
    {"minus_after_a_digit_in_the_last_field", "1.5;2.5;3-4.5;,", false},
    {"blank_then_two_minuses", "1.5; --2.5;3.5;,", false},
    {"blank_minus_and_seven_integer_digits", "1.5; -1234567.5; 7654321.25;,", true},
    {"eight_integer_digits_in_the_second_field", "1.5;12345678.5;3.5;,", false},
    {"two_points", "1.0.0000;2.000000;3.000000;,", false},
    {"point_in_the_next_field", "12.4.67890;1;2.000000;3.000000;,", false},
    {"empty_field", "1.000000;;2.000000;3.000000;,", false},
    {"two_fields", "1.000000;2.000000;", false},
    {"cr_inside", "1.000000;2.000000\r;3.000000;,", false},
    {"comma_for_semicolon", "1.000000,2.000000;3.000000;4.000000;", false},
    {"nul_in_a_field", "1.000\0000;2.000000;3.000000;,"s, false},
    {"high_bytes", "1.000000;2.\xb0\xb1\xb2\xb3\xb4\xb5;3.000000;,", false},
    {"digits_past_the_window", "1.000000;2.000000;3.000000;" + std::string(60, '7') + ";", true},
    {"text", "abc;def;ghi;", false},
    // What an empty slot of shapes would match, alone and before fields.
    {"nul_bytes_past_the_shape", std::string(80, '\0'), false},
    {"fields_after_nul_bytes", std::string(72, '\0') + "-1.500000;2.250000;-3.125000;;", false},
    {"empty", "", false},
};

const line_case face_lines[] = {
    {"exporter_form", "3;0,1,2;,", true},
    {"five_digit_indices", "3;65535,65534,12345;;", true},
    {"indices_past_a_count", "3;65536,99999,70000;,", true},
    {"seven_digit_indices", "3;1234567,9999999,65536;,", true},
    {"four_indices", "4;0,1,2,3;,", true},
    {"indented", "  3;7,8,9;,", true},
    {"last_index_runs_to_the_line_end", "3;5,6,7", true},
    {"last_index_then_cr", "3;5,6,7\r", true},
    {"last_index_then_point", "3;5,6,7.5;,", true},
    {"blanks_after_commas", "3;0, 1, 2;,", true},
    {"blank_after_the_count", "3; 10, 11, 12;,", true},
    {"blanks_before_five_digits", "3; 65535, 54321, 12345;,", true},
    {"blank_without_index", "3;0, ,2;,", false},
    {"blank_before_seven_digits", "3;1, 1234567,2;,", true},
    {"blank_before_eight_digits", "3;1, 12345678,2;,", false},
    {"eight_digit_index", "3;12345678,1,2;,", false},
    {"eight_digit_last_index", "3;1,2,12345678;,", false},
    {"two_blanks", "3;0,  1,2;,", false},
    {"blank_before_comma", "3;0 ,1,2;,", false},
    {"two_digit_count", "10;0,1,2;,", false},
    {"run_of_commas", "3;0,,1,2;,", false},
    {"minus_index", "3;-1,0,1;,", false},
    {"plus_index", "3;+1,0,1;,", false},
    {"two_indices", "3;0,1;,", false},
    {"no_third_index", "3;0,1,;,", false},
    {"no_semicolon", "3,0,1,2", false},
    {"semicolon_first", ";3;0,1,2;,", false},
    {"comma_for_the_count", ",;12,3,4;,", false},
    {"nul_bytes_past_the_shape", std::string(40, '\0'), false},
    {"indices_after_nul_bytes", std::string(40, '\0') + ";4,5,6;,", false},
    {"empty", "", false},
};

// A listing of one line among common ones, so that the line stands inside
// the buffer as it does in real listings, with enough after it that the
// kernel reads it, not the careful way kept for the text's end.
std::string vertex_listing(const std::string& line) {
    std::string listing = "14;\r\n0.500000;0.500000;0.500000;,\r\n" + line + "\r\n";
    for (int i = 0; i != 12; ++i)
        listing += "-1.000000;2.000000;3.000000;;\r\n";
    return listing + "1;\r\n3;0,1,2;;\r\n";
}

std::string face_listing(const std::string& line) {
    std::string listing = "0;\r\n42;\r\n3;0,1,2;,\r\n" + line + "\r\n";
    for (int i = 0; i != 40; ++i)
        listing += "3;3,4,5;;\r\n";
    return listing;
}

TEST_P(kernel_test, reads_every_vertex_line_as_the_general_way_does) {
    for (const auto& c : vertex_lines) {
        const std::string listing = vertex_listing(c.line);
        EXPECT_EQ(read_all(listing, GetParam()), read_all(listing, test_support::general_way))
            << c.name;
    }
}

TEST_P(kernel_test, reads_every_face_line_as_the_general_way_does) {
    for (const auto& c : face_lines) {
        const std::string listing = face_listing(c.line);
        EXPECT_EQ(read_all(listing, GetParam()), read_all(listing, test_support::general_way))
            << c.name;
    }
}

// The line in a buffer laid out as the reader's: readable well before the
// line and past where its line feed may stand.
struct placed_line {
    explicit placed_line(const std::string& line) : bytes(16, '\n') {
        bytes += line;
        bytes += '\n';
        bytes.append(320, '\0');
    }
    const char* first() const { return bytes.data() + 16; }
    const char* last() const { return first() + 254; }
    std::string bytes;
};

// Without this, a kernel that took nothing would pass every comparison.
TEST_P(kernel_test, takes_the_exporters_forms_itself) {
    const auto& readers = test_support::readers_of(GetParam());
    for (const auto& c : vertex_lines) {
        const placed_line placed(c.line);
        mesh::vertex v{};
        const char* end = readers.vertex_line(placed.first(), placed.last(), v);
        EXPECT_EQ(end != nullptr, c.kernels_take_it) << c.name;
        // Reading stops inside the line, past its numbers, and the line
        // source finds the next line from there.
        if (end != nullptr) {
            EXPECT_GT(end, placed.first()) << c.name;
            EXPECT_LE(end, placed.first() + c.line.size()) << c.name;
        }
    }
    for (const auto& c : face_lines) {
        const placed_line placed(c.line);
        mesh::face f{};
        const char* end = readers.face_line(placed.first(), placed.last(), f);
        EXPECT_EQ(end != nullptr, c.kernels_take_it) << c.name;
        if (end != nullptr) {
            EXPECT_GT(end, placed.first()) << c.name;
            EXPECT_LE(end, placed.first() + c.line.size()) << c.name;
        }
    }
}

// Each vector kernel's own form alone, without the reader behind it, takes
// the six-decimal exporter form, and faces of indices up to seven bytes, in
// every shape of their fields: a kernel that turned some away would still
// read them right, only slowly.
TEST_P(kernel_test, takes_every_shape_of_the_exporter_form_in_its_own_form) {
    const auto& own = test_support::own_readers_of(GetParam());
    const char* const integers[] = {"7", "-7", "42", "-42"};
    for (const char* x : integers) {
        for (const char* y : integers) {
            for (const char* z : integers) {
                const std::string line =
                    std::string(x) + ".123456;" + y + ".654321;" + z + ".000001;,\r\n";
                const placed_line placed(line);
                mesh::vertex v{};
                EXPECT_NE(own.vertex_line(placed.first(), placed.last(), v), nullptr) << line;
            }
        }
    }
    const char* const indices[] = {"0", "12", "345", "6789", "65535", " 123456", "1234567"};
    for (const char* a : indices) {
        for (const char* b : indices) {
            for (const char* c : indices) {
                const std::string line = std::string("3;") + a + "," + b + "," + c + ";,\r\n";
                const placed_line placed(line);
                mesh::face f{};
                EXPECT_NE(own.face_line(placed.first(), placed.last(), f), nullptr) << line;
            }
        }
    }
}

// Every kernel takes every form of the table itself where the three fields
// share their counts of decimals and exponent digits. Handing them to the
// shared reader would still read them right, at about twice the cost.
TEST_P(kernel_test, takes_the_exporters_other_forms_in_its_own_form) {
    const char* const lines[] = {
        "1.5;-2.5;3.5;,",
        "1.1234567;-22.7654321;3.0000001;,",
        "-1.123456789;22.987654321;-0.000000001;,",
        "-1234567.25;7654321.25;-99999.75;,",
        "-12345.123456;1.000000;123.456789;,",
        "1.000000; -2.000000; 3.000000;,",
        "-9.591947e+01;1.000000e-05;3.500000E+22;,",
        "1.5e+1; -2.5E-1; 3.5e+0;,",
        "1.5e+001;2.5e-002;3.5e+000;,",
    };
    const auto& own = test_support::own_readers_of(GetParam());
    for (const std::string line : lines) {
        const placed_line placed(line + "\r\n");
        mesh::vertex v{};
        EXPECT_NE(own.vertex_line(placed.first(), placed.last(), v), nullptr) << line;
    }
}

// A line must not reach past where its line feed may stand, wherever it
// stands in the buffer: nothing beyond `last` belongs to it.
TEST_P(kernel_test, leaves_a_line_that_passes_its_limit_to_the_general_way) {
    const auto& readers = test_support::readers_of(GetParam());
    const placed_line placed(std::string(240, ' ') + "1.000000;2.000000;3.000000;,");
    mesh::vertex v{};
    EXPECT_EQ(readers.vertex_line(placed.first(), placed.last(), v), nullptr);
    const placed_line face(std::string(250, ' ') + "3;0,1,2;,");
    mesh::face f{};
    EXPECT_EQ(readers.face_line(face.first(), face.last(), f), nullptr);
}

// --- Exactness on a sample of the forms --------------------------------------

// strtod's correctly rounded double, then the cast to float: the value every
// way of reading must give.
float reference(std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return static_cast<float>(value);
}

std::string random_coordinate(std::mt19937_64& random) {
    char text[16];
    char* p = text;
    if (random() & 1) *p++ = '-';
    const auto digits = random() % 3;  // d, dd or 0d
    if (digits == 0) {
        *p++ = static_cast<char>('0' + random() % 10);
    } else {
        *p++ = digits == 1 ? '0' : static_cast<char>('0' + random() % 10);
        *p++ = static_cast<char>('0' + random() % 10);
    }
    *p++ = '.';
    std::uint64_t decimals = random() % 1000000;
    // Mantissas that lie on a float's rounding boundary matter most; a few
    // are picked outright.
    if (random() % 8 == 0) decimals = (random() % 2 == 0) ? 0 : 999999;
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    p += 6;
    return std::string(text, p);
}

TEST_P(kernel_test, converts_a_sample_of_the_six_decimal_forms_exactly) {
    const auto& readers = test_support::readers_of(GetParam());
    std::mt19937_64 random(20261216);
    std::string listing = "65535;\n";
    for (int line = 0; line != 65535; ++line) {
        std::string text[3];
        for (auto& t : text)
            t = random_coordinate(random);
        const std::string joined = text[0] + ';' + text[1] + ';' + text[2] + ";,";
        listing += joined + '\n';
        const placed_line placed(joined);
        mesh::vertex v{};
        if (readers.vertex_line(placed.first(), placed.last(), v) == nullptr) {
            // The portable kernel leaves some of these to the general way.
            ASSERT_EQ(GetParam(), line_kernel::portable) << joined;
            continue;
        }
        ASSERT_EQ(std::bit_cast<std::uint32_t>(v.x),
                  std::bit_cast<std::uint32_t>(reference(text[0])))
            << joined;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(v.y),
                  std::bit_cast<std::uint32_t>(reference(text[1])))
            << joined;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(v.z),
                  std::bit_cast<std::uint32_t>(reference(text[2])))
            << joined;
    }
    listing += "1;\n3;0,1,2;;\n";
    EXPECT_EQ(read_all(listing, GetParam()), read_all(listing, test_support::general_way));
}

// The other forms exporters write, near float midpoints: a random float
// and the next one up, the double halfway between them printed with the
// form's digits, so that the text lies on or about a rounding boundary; and
// as many plain random texts. Each line's layout varies with the form.
struct number_form {
    const char* name;
    const char* format;  // of one coordinate, given the digits after the point
    int decimals;
    int integer_digits;  // the magnitudes reach 10^this
    const char* separator;
};

const number_form other_forms[] = {
    {"one_decimal", "%.*f", 1, 1, ";"},
    {"two_decimals", "%.*f", 2, 3, ";"},
    {"three_decimals", "%.*f", 3, 2, ";"},
    {"four_decimals", "%.*f", 4, 5, ";"},
    {"five_decimals", "%.*f", 5, 3, ";"},
    {"seven_decimals", "%.*f", 7, 2, ";"},
    {"eight_decimals", "%.*f", 8, 1, ";"},
    {"nine_decimals", "%.*f", 9, 2, ";"},
    {"five_digit_integer_parts", "%.*f", 6, 5, ";"},
    {"seven_digit_integer_parts", "%.*f", 6, 7, ";"},
    {"fifteen_digits", "%.*f", 9, 6, ";"},
    {"blank_after_each_semicolon", "%.*f", 6, 2, "; "},
    {"exponents", "%.*e", 6, 4, ";"},
    {"exponents_of_small_values", "%.*e", 6, -9, ";"},
    {"exponents_with_nine_decimals", "%.*E", 9, 12, "; "},
};

std::string form_coordinate(std::mt19937_64& random, const number_form& form) {
    const double top = std::pow(10.0, form.integer_digits);
    double value = std::uniform_real_distribution<double>(0.0, top)(random);
    if (random() & 1) {
        const auto f = static_cast<float>(value);
        value = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
    }
    if (random() & 1) value = -value;
    char text[64];
    std::snprintf(text, sizeof text, form.format, form.decimals, value);
    return text;
}

TEST_P(kernel_test, converts_a_sample_of_every_other_form_exactly) {
    const auto& readers = test_support::readers_of(GetParam());
    std::mt19937_64 random(20261217);
    for (const auto& form : other_forms) {
        std::string listing = "4000;\n";
        for (int line = 0; line != 4000; ++line) {
            std::string text[3];
            for (auto& t : text)
                t = form_coordinate(random, form);
            const std::string joined =
                text[0] + form.separator + text[1] + form.separator + text[2] + ";,";
            listing += joined + '\n';
            const placed_line placed(joined);
            mesh::vertex v{};
            ASSERT_NE(readers.vertex_line(placed.first(), placed.last(), v), nullptr)
                << form.name << ": " << joined;
            const float got[3] = {v.x, v.y, v.z};
            for (int i = 0; i != 3; ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]),
                          std::bit_cast<std::uint32_t>(reference(text[i])))
                    << form.name << ": " << text[i];
            }
        }
        listing += "1;\n3;0, 1, 2;;\n";
        EXPECT_EQ(read_all(listing, GetParam()), read_all(listing, test_support::general_way))
            << form.name;
    }
}

// Lines near the forms, each broken in one random place, in listings of many
// lines, so that the kernels meet every kind of neighbour and buffer edge.
TEST_P(kernel_test, reads_random_near_misses_as_the_general_way_does) {
    std::mt19937_64 random(1216);
    constexpr std::string_view alphabet = "0123456789.-;,+eE \t\r\n\x1a";
    for (int round = 0; round != 40; ++round) {
        std::string listing = "2000;\r\n";
        for (int line = 0; line != 2000; ++line) {
            std::string text;
            if (random() & 1) {
                text = random_coordinate(random) + ';' + random_coordinate(random) + ';' +
                       random_coordinate(random) + ";,";
            } else {
                const auto& form = other_forms[random() % std::size(other_forms)];
                text = form_coordinate(random, form) + form.separator +
                       form_coordinate(random, form) + form.separator +
                       form_coordinate(random, form) + ";,";
            }
            const auto at = random() % text.size();
            switch (random() % 4) {
                case 0:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    text.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                case 2:
                    text.erase(at, 1);
                    break;
                default:
                    break;
            }
            listing += text + "\r\n";
        }
        listing += "2000;\r\n";
        for (int line = 0; line != 2000; ++line) {
            const char* const comma = random() & 1 ? "," : ", ";
            std::string text = "3;" + std::to_string(random() % 100000) + comma +
                               std::to_string(random() % 1000) + comma +
                               std::to_string(random() % 10000000) + ";,";
            const auto at = random() % text.size();
            if (random() % 2) text[at] = alphabet[random() % alphabet.size()];
            listing += text + "\r\n";
        }
        ASSERT_EQ(read_all(listing, GetParam()), read_all(listing, test_support::general_way))
            << "round " << round;
    }
}

// --- The whole pass -----------------------------------------------------

// Every line of the tables, over and over: the pass reads the lines a kernel
// takes in runs, which a line it does not take, a refill or a full block ends.
// Then lines indented ever deeper, each before a plain one, up to max_line
// bytes before the line feed: with CR LF the longest a line may be, with a
// lone line feed one past it, which cuts the line in two. A run reads a line
// only short of its limit and leaves the last few to the reader that sees the
// limit itself, or it would take the cut line whole.
constexpr std::size_t deep_lines = 24;
constexpr std::size_t lines_in_each_part = 600 + 4 * deep_lines + 1;

std::string deep_lines_of(std::string_view line, std::string_view plain) {
    std::string lines;
    for (const std::string_view end : {"\r\n", "\n"}) {
        const std::size_t deepest = text::text_lines::max_line - line.size() - (end.size() - 1);
        for (std::size_t indent = deepest + 1 - deep_lines; indent <= deepest; ++indent)
            lines += std::string(indent, ' ') + std::string(line) + std::string(end) +
                     std::string(plain) + "\r\n";
    }
    return lines;
}

std::string mixed_listing() {
    std::string listing = std::to_string(lines_in_each_part) + ";\r\n";
    for (std::size_t i = 0; i != 600; ++i)
        listing += vertex_lines[i % std::size(vertex_lines)].line + "\r\n";
    listing += deep_lines_of("-1.500000;2.250000;-3.125000;,", "1.000000;2.000000;3.000000;,");
    listing += std::to_string(lines_in_each_part) + ";\r\n";
    for (std::size_t i = 0; i != 600; ++i)
        listing += face_lines[i % std::size(face_lines)].line + "\r\n";
    listing += deep_lines_of("3;4,5,6;,", "3;0,1,2;,");
    return listing;
}

TEST_P(kernel_test, a_whole_pass_makes_the_general_ways_mesh_whatever_its_buffers) {
    const std::string listing = mixed_listing();
    const auto general =
        convert_all(listing, test_support::general_way, text::text_lines::default_buffer,
                    mesh::mesh_writer::default_block);
    ASSERT_EQ(general.end, kernels::pass_end::complete);
    ASSERT_EQ(general.mesh.size(), 4 + lines_in_each_part * 18);
    struct sizes {
        std::size_t buffer, block;
    };
    // A block of 16 bytes takes one vertex or two faces before it is passed on.
    for (const sizes s :
         {sizes{0, 16}, sizes{0, 100}, sizes{1000, 16}, sizes{text::text_lines::default_buffer, 50},
          sizes{text::text_lines::default_buffer, mesh::mesh_writer::default_block}}) {
        const auto kernel = convert_all(listing, GetParam(), s.buffer, s.block);
        EXPECT_EQ(kernel.end, general.end) << s.buffer << " " << s.block;
        EXPECT_EQ(kernel.mesh, general.mesh) << s.buffer << " " << s.block;
    }
}

// A vertex line indented to near the longest a line may be, amid plain ones,
// with blocks of every size, so that some run ends with it: the next line's
// reader must be handed that line's own limit, or it cuts the line short and
// reads its rest as a line of its own.
TEST_P(kernel_test, a_run_that_ends_on_a_deep_line_leaves_the_next_reader_its_limit) {
    const std::string plain = "1.000000;2.000000;3.000000;,\r\n";
    for (const std::string_view end : {"\r\n", "\n"}) {
        for (std::size_t indent = 214; indent != 226; ++indent) {
            std::string listing = "21;\r\n";
            for (int i = 0; i != 10; ++i)
                listing += plain;
            listing +=
                std::string(indent, ' ') + "-1.500000;2.250000;-3.125000;," + std::string(end);
            for (int i = 0; i != 10; ++i)
                listing += plain;
            listing += "60;\r\n";
            for (int i = 0; i != 60; ++i)
                listing += "3;0,1,2;,\r\n";
            const auto general =
                convert_all(listing, test_support::general_way, text::text_lines::default_buffer,
                            mesh::mesh_writer::default_block);
            for (std::size_t block = 16; block <= 4 + 12 * 12; block += 4) {
                const auto kernel =
                    convert_all(listing, GetParam(), text::text_lines::default_buffer, block);
                EXPECT_EQ(kernel.mesh, general.mesh) << indent << " " << end.size() << " " << block;
            }
        }
    }
}

// In a run a kernel may read a line by the shape of one met before: where
// each digit stands and what each other byte is. Each byte of a few lines,
// line feed and all, is changed in turn to one of every class, after two
// lines of the line's own shape and before two more, so that every change
// meets a line read by the shape and leaves a shape of its own; the listing
// that `wrap` makes of `count` such lines reads as the general way reads it.
template <class Wrap>
void expect_off_shape_lines_read_as_the_general_way(line_kernel kernel_type,
                                                    std::initializer_list<std::string> shaped,
                                                    std::string_view replacements, Wrap wrap) {
    for (const std::string& line : shaped) {
        std::string lines;
        std::size_t count = 0;
        const auto add = [&](const std::string& text) {
            lines += text;
            ++count;
        };
        for (std::size_t at = 0; at != line.size(); ++at) {
            for (const char byte : replacements) {
                std::string changed = line;
                changed[at] = byte;
                add(line);
                add(line);
                add(changed);
                add(line);
                add(line);
            }
        }
        const std::string listing = wrap(count, lines);
        const auto general =
            convert_all(listing, test_support::general_way, text::text_lines::default_buffer,
                        mesh::mesh_writer::default_block);
        const auto kernel = convert_all(listing, kernel_type, text::text_lines::default_buffer,
                                        mesh::mesh_writer::default_block);
        EXPECT_EQ(kernel.end, general.end) << line;
        EXPECT_EQ(kernel.mesh, general.mesh) << line;
    }
}

// Face lines end at byte 31 of their first 32 or before, and one at byte 32,
// each of the last two straight after an index of seven digits; and empty
// lines, which may be read by a shape too.
TEST_P(kernel_test, a_face_line_one_byte_off_the_shape_before_reads_as_the_general_way_does) {
    expect_off_shape_lines_read_as_the_general_way(
        GetParam(),
        {"3;12345,12346,12347;,\r\n", "3;1, 22, 333;,\r\n", "      4;7,8,9,10;,\r\n",
         "\t3; 0,1,2;;\n", "3;1234567,1234567,1234567;,,,,\r\n",
         "      3;1234567,1234567,1234567\n", "       3;1234567,1234567,1234567\n", "\n\n\n"},
        std::string_view("0592:/;, \t\r\n\0-.a", 17),
        [](std::size_t count, const std::string& faces) {
            return "0;\r\n" + std::to_string(count) + ";\r\n" + faces;
        });
}

// The same for vertex lines, whose shape holds their first 64 bytes up to
// the third ';': signs, blanks and exponents, and the longest fields, the
// third ';' at byte 63 of the line and at byte 64.
TEST_P(kernel_test, a_vertex_line_one_byte_off_the_shape_before_reads_as_the_general_way_does) {
    expect_off_shape_lines_read_as_the_general_way(
        GetParam(),
        {"-1.000000;12.500000;-0.250000;,\r\n", "1.5; -2.25; 3.125;;\n",
         "  1.000000e+00;-2.500000E-01;3.000000e+02;,\r\n",
         "\t-123456.1234567;-123456.1234567;-123456.1234567;,\r\n",
         std::string(16, ' ') + "-123456.1234567;-123456.1234567;-123456.1234567;,\r\n",
         std::string(17, ' ') + "-123456.1234567;-123456.1234567;-123456.1234567;,\r\n"},
        std::string_view("0592:/;, \t\r\n\0-.eE+", 19),
        [](std::size_t count, const std::string& vertices) {
            return std::to_string(count) + ";\r\n" + vertices + "1;\r\n3;0,1,2;;\r\n";
        });
}

// A change at the edge of the bytes a face shape checks, its line feed,
// steered into the pair of slots of the lines around it: the line must not
// be read by their shape. Face 3 is (1, 2, 370). The 285-byte listing is
// the one that exposed a weakened check; with more lines after it the run
// reaches the line, which in the short one lies past the refill mark.
TEST_P(kernel_test, a_face_line_whose_line_feed_moved_is_not_read_by_the_shape_before) {
    for (const int after : {31, 400}) {
        std::string listing =
            "0\n" + std::to_string(3 + after) + "\n3;1,2,3\n3;1,2,3\n3;1,2,370;;;;0;\n";
        for (int i = 0; i != after; ++i)
            listing += "3;1,2,3\n";
        if (after == 31) {
            ASSERT_EQ(listing.size(), 285u);
        }
        const auto general =
            convert_all(listing, test_support::general_way, text::text_lines::default_buffer,
                        mesh::mesh_writer::default_block);
        const auto kernel = convert_all(listing, GetParam(), text::text_lines::default_buffer,
                                        mesh::mesh_writer::default_block);
        ASSERT_EQ(general.mesh.substr(4 + 2 * 6, 6), std::string("\x01\0\x02\0\x72\x01", 6));
        EXPECT_EQ(kernel.mesh, general.mesh) << after << " lines after";
    }
}

// In a run each line starts after the line feed found ahead of it, not
// where its reader stopped: lines whose fields are followed by more bytes,
// up to and past the line's limit, where the rest is a line of its own.
TEST_P(kernel_test, a_run_starts_each_line_after_its_own_line_feed) {
    const std::string plain = "1.000000;2.000000;3.000000;,\r\n";
    std::string vertices;
    std::size_t count = 0;
    for (const std::size_t tail : {0u, 1u, 4u, 5u, 40u, 200u, 219u, 220u, 221u, 222u, 223u, 300u}) {
        for (int i = 0; i != 3; ++i, ++count)
            vertices += plain;
        vertices += "-1.500000;2.250000;-3.125000;" + std::string(tail, ',') + "\r\n";
        count += tail + 30 > text::text_lines::max_line ? 2 : 1;
    }
    std::string faces;
    for (const std::size_t tail : {0u, 3u, 4u, 60u, 240u, 245u, 246u, 300u}) {
        for (int i = 0; i != 3; ++i)
            faces += "3;0,1,2;,\r\n";
        faces += "3;4,5,6" + std::string(tail, ';') + "\n";
    }
    const std::string listing =
        std::to_string(count) + ";\r\n" + vertices + "32;\r\n" + faces + faces;
    const auto general =
        convert_all(listing, test_support::general_way, text::text_lines::default_buffer,
                    mesh::mesh_writer::default_block);
    ASSERT_EQ(general.end, kernels::pass_end::complete);
    for (const std::size_t buffer :
         {std::size_t{0}, std::size_t{600}, std::size_t{1000}, text::text_lines::default_buffer}) {
        const auto kernel =
            convert_all(listing, GetParam(), buffer, mesh::mesh_writer::default_block);
        EXPECT_EQ(kernel.end, general.end) << buffer;
        EXPECT_EQ(kernel.mesh, general.mesh) << buffer;
    }
}

INSTANTIATE_TEST_SUITE_P(each, kernel_test, testing::ValuesIn(test_support::shortcut_kernels),
                         kernel_label);

}  // namespace
