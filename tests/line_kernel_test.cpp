#include "kernels/line_kernel.h"
#include "kernels/testing.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "mesh/listing_reader.h"

namespace {

using mesh::line_kernel;
using namespace std::string_literals;

// --- The choice ---------------------------------------------------------

struct choice_case {
    const char* name;
    mesh::cpu_facts cpu;
    line_kernel expected;
};

const choice_case choice_cases[] = {
    {"neither_x86_64_nor_arm64", {false, false, false, false, false}, line_kernel::portable},
    {"arm64_has_neon_always", {false, false, false, false, true}, line_kernel::neon},
    {"x86_64_without_avx2", {true, false, true, true}, line_kernel::sse2},
    {"avx2_bmi_and_a_system_that_saves_it", {true, true, true, true}, line_kernel::avx2},
    // Some virtual machines offer AVX2 but hide the bit instructions.
    {"avx2_without_bmi", {true, true, false, true}, line_kernel::sse2},
    // The wide registers would be lost at the first task switch.
    {"avx2_but_the_system_does_not_save_it", {true, true, true, false}, line_kernel::sse2},
};

TEST(line_kernel_choice, takes_the_fastest_the_processor_and_system_allow) {
    for (const auto& c : choice_cases) {
        EXPECT_EQ(mesh::choose_line_kernel(c.cpu), c.expected) << c.name;
    }
}

TEST(line_kernel_choice, this_processor_runs_its_choice_and_the_reader_takes_it) {
    const line_kernel best = mesh::best_line_kernel();
    EXPECT_EQ(best, mesh::choose_line_kernel(mesh::this_cpu()));
    EXPECT_TRUE(mesh::runs_here(best));
    platform::memory_source source("0;\n");
    EXPECT_EQ(mesh::listing_reader(source).kernel(), best);
    std::printf("this processor reads lines with the %s kernel\n",
                std::string(mesh::kernel_name(best)).c_str());
}

// --- Every kernel against the general way --------------------------------

class kernel_test : public testing::TestWithParam<line_kernel> {
  protected:
    void SetUp() override {
        if (!mesh::runs_here(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << mesh::kernel_name(GetParam())
                         << " kernel";
        }
    }
};

std::string kernel_label(const testing::TestParamInfo<line_kernel>& info) {
    return std::string(mesh::kernel_name(info.param));
}

// What a reader with `kernel` makes of a listing: every vertex and face, bit
// for bit, and where the listing ended.
std::string read_all(std::string_view listing, line_kernel kernel) {
    platform::memory_source source(listing);
    mesh::listing_reader reader(source, kernel);
    std::string out;
    const auto put = [&out](const auto& value) {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        out.append(bytes, sizeof value);
    };
    const auto vertices = reader.read_vertex_count();
    if (!vertices) return out;
    put(*vertices);
    for (unsigned i = 0; i != *vertices; ++i) {
        const auto v = reader.read_vertex();
        if (!v) return out + "|ended";
        put(*v);
    }
    const auto faces = reader.find_face_count();
    if (!faces) return out + "|no faces";
    put(*faces);
    for (unsigned i = 0; i != *faces; ++i) {
        const auto f = reader.read_face();
        if (!f) return out + "|ended";
        put(*f);
    }
    return out;
}

struct line_case {
    const char* name;
    std::string line;
    bool vector_kernels_take_it;  // the SSE2 and AVX2 kernels, not the general way
};

const line_case vertex_lines[] = {
    {"exporter_form", "1.000000;1.000000;-1.000000;,", true},
    {"two_integer_digits_and_minus", "-12.345678;99.999999;-0.000001;;", true},
    {"negative_zeros", "-0.000000;-00.000000;0.000000;,", true},
    {"indented_blank", " 1.724368;3.032132;1.075000;,", true},
    {"indented_tabs", "\t\t-0.5;0.25;-0.000000;,", false},
    {"nothing_after_the_third_semicolon", "1.000000;2.000000;3.000000;", true},
    {"cr_lf_leftover", "1.000000;2.000000;3.000000;,\r", true},
    {"three_integer_digits", "123.456789;1.000000;2.000000;,", false},
    {"five_decimals", "1.00000;2.000000;3.000000;,", false},
    {"seven_decimals", "1.0000000;2.000000;3.000000;,", false},
    {"no_integer_digit", ".000000;2.000000;3.000000;,", false},
    {"minus_without_integer_digit", "-.000000;2.000000;3.000000;,", false},
    {"plus_sign", "+1.000000;2.000000;3.000000;,", false},
    {"two_minus_signs", "--1.000000;2.000000;3.000000;,", false},
    {"minus_inside", "1-.000000;2.000000;3.000000;,", false},
    {"exponent", "1.000000e1;2.000000;3.000000;,", false},
    {"two_points", "1.0.0000;2.000000;3.000000;,", false},
    {"point_in_the_next_field", "12.4.67890;1;2.000000;3.000000;,", false},
    {"empty_field", "1.000000;;2.000000;3.000000;,", false},
    {"two_fields", "1.000000;2.000000;", false},
    {"blank_inside", "1.000000; 2.000000;3.000000;,", false},
    {"cr_inside", "1.000000;2.000000\r;3.000000;,", false},
    {"comma_for_semicolon", "1.000000,2.000000;3.000000;4.000000;", false},
    {"nul_in_a_field", "1.000\0000;2.000000;3.000000;,"s, false},
    {"high_bytes", "1.000000;2.\xb0\xb1\xb2\xb3\xb4\xb5;3.000000;,", false},
    {"digits_past_the_window", "1.000000;2.000000;3.000000;" + std::string(60, '7') + ";", false},
    {"text", "abc;def;ghi;", false},
    {"empty", "", false},
};

const line_case face_lines[] = {
    {"exporter_form", "3;0,1,2;,", true},
    {"five_digit_indices", "3;65535,65534,12345;;", true},
    {"indices_past_a_count", "3;65536,99999,70000;,", true},
    {"four_indices", "4;0,1,2,3;,", true},
    {"indented", "  3;7,8,9;,", true},
    {"last_index_runs_to_the_line_end", "3;5,6,7", true},
    {"last_index_then_cr", "3;5,6,7\r", true},
    {"last_index_then_point", "3;5,6,7.5;,", true},
    {"six_digit_index", "3;123456,1,2;,", false},
    {"six_digit_last_index", "3;1,2,123456;,", false},
    {"two_digit_count", "10;0,1,2;,", false},
    {"blanks_after_commas", "3;0, 1, 2;,", false},
    {"run_of_commas", "3;0,,1,2;,", false},
    {"minus_index", "3;-1,0,1;,", false},
    {"plus_index", "3;+1,0,1;,", false},
    {"two_indices", "3;0,1;,", false},
    {"no_third_index", "3;0,1,;,", false},
    {"no_semicolon", "3,0,1,2", false},
    {"semicolon_first", ";3;0,1,2;,", false},
    {"empty", "", false},
};

// A listing of one line, with a common line before and after it, so that the
// line stands inside the buffer as it does in real listings.
std::string vertex_listing(const std::string& line) {
    return "3;\r\n0.500000;0.500000;0.500000;,\r\n" + line +
           "\r\n-1.000000;2.000000;3.000000;;\r\n1;\r\n3;0,1,2;;\r\n";
}

std::string face_listing(const std::string& line) {
    return "0;\r\n3;\r\n3;0,1,2;,\r\n" + line + "\r\n3;3,4,5;;\r\n";
}

TEST_P(kernel_test, reads_every_vertex_line_as_the_general_way_does) {
    for (const auto& c : vertex_lines) {
        const std::string listing = vertex_listing(c.line);
        EXPECT_EQ(read_all(listing, GetParam()), read_all(listing, line_kernel::general)) << c.name;
    }
}

TEST_P(kernel_test, reads_every_face_line_as_the_general_way_does) {
    for (const auto& c : face_lines) {
        const std::string listing = face_listing(c.line);
        EXPECT_EQ(read_all(listing, GetParam()), read_all(listing, line_kernel::general)) << c.name;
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
    if (GetParam() == line_kernel::portable)
        GTEST_SKIP() << "the portable kernel has its own forms";
    const auto& readers = mesh::testing::readers_of(GetParam());
    for (const auto& c : vertex_lines) {
        const placed_line placed(c.line);
        mesh::vertex v{};
        const char* end = readers.vertex_line(placed.first(), placed.last(), v);
        EXPECT_EQ(end != nullptr, c.vector_kernels_take_it) << c.name;
        // Reading stops at the line feed, so the next line's start needs nothing else.
        if (end != nullptr) {
            EXPECT_EQ(end, placed.first() + c.line.size()) << c.name;
        }
    }
    for (const auto& c : face_lines) {
        const placed_line placed(c.line);
        mesh::face f{};
        const char* end = readers.face_line(placed.first(), placed.last(), f);
        EXPECT_EQ(end != nullptr, c.vector_kernels_take_it) << c.name;
        if (end != nullptr) {
            EXPECT_EQ(end, placed.first() + c.line.size()) << c.name;
        }
    }
}

// A line must not reach past where its line feed may stand, wherever it
// stands in the buffer: nothing beyond `last` belongs to it.
TEST_P(kernel_test, leaves_a_line_that_passes_its_limit_to_the_general_way) {
    const auto& readers = mesh::testing::readers_of(GetParam());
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
    const auto& readers = mesh::testing::readers_of(GetParam());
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
    EXPECT_EQ(read_all(listing, GetParam()), read_all(listing, line_kernel::general));
}

// Lines near the forms, each broken in one random place, in listings of many
// lines, so that the kernels meet every kind of neighbour and buffer edge.
TEST_P(kernel_test, reads_random_near_misses_as_the_general_way_does) {
    std::mt19937_64 random(1216);
    constexpr std::string_view alphabet = "0123456789.-;,+eE \t\r\n\x1a";
    for (int round = 0; round != 40; ++round) {
        std::string listing = "2000;\r\n";
        for (int line = 0; line != 2000; ++line) {
            std::string text = random_coordinate(random) + ';' + random_coordinate(random) + ';' +
                               random_coordinate(random) + ";,";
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
            std::string text = "3;" + std::to_string(random() % 100000) + ',' +
                               std::to_string(random() % 1000) + ',' +
                               std::to_string(random() % 100000) + ";,";
            const auto at = random() % text.size();
            if (random() % 2) text[at] = alphabet[random() % alphabet.size()];
            listing += text + "\r\n";
        }
        ASSERT_EQ(read_all(listing, GetParam()), read_all(listing, line_kernel::general))
            << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(each, kernel_test, testing::ValuesIn(mesh::shortcut_kernels),
                         kernel_label);

}  // namespace
