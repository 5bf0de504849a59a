/*
 * Checks how mesh::listing_reader turns listing text held in memory into vertices, faces and
 * counts. Two tables pair a line with the values it must give, and a parameterized test for each
 * table reads every row twice, once with more listing behind it and once as the last line.
 * Vertices and faces are read through a cursor opened and closed around one line, while counts
 * come from the reader itself, so both kinds of call share one position and must follow the order
 * of the listing. The remaining tests cover that order, the scan for the face count and the end of
 * the listing.
 */
#include "mesh/listing_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "base/byte_stream.h"
#include "kernels/pass_loop.h"
#include "tests/support/general_pass.h"
#include "tests/support/memory_streams.h"

namespace {

using namespace std::string_literals;

// The next line the general way, as a pass reads a line its kernel leaves.
template <class T>
std::optional<T> read_general(mesh::listing_reader& reader) {
    // The cursor is closed before the result is looked at, on failure too, so the next call on the
    // reader finds none open. `value` is uninitialised until read_into succeeds and must not be
    // returned otherwise.
    auto cursor = reader.open_cursor();
    T value;
    const bool read = reader.read_into<test_support::general_lines>(cursor, value);
    reader.close_cursor(cursor);
    if (!read) return std::nullopt;
    return value;
}

struct vertex_case {
    const char* name;
    std::string line;
    float x, y, z;
};

// Fields a line lacks are expected as 0, and an exponent may start with e, E, d or D. At the size
// of 12345678.5 floats are 1 apart, so it is a tie and rounds to the even 12345678. The NUL row
// needs its s suffix, as a plain literal would end the string at the NUL.
const vertex_case vertex_cases[] = {
    {"exporter_form", "1.000000;1.000000;-1.000000;,", 1, 1, -1},
    {"indented", "  1.5; -2;3e2;,", 1.5f, -2, 300},
    {"closing_semicolon", "0.000000;1.000000;0.000000;;", 0, 1, 0},
    {"runs_of_delimiters_are_one", ";;1;;2;;;3", 1, 2, 3},
    {"last_field_runs_to_the_line_end", "1;2;3", 1, 2, 3},
    {"third_field_missing", "1;2;", 1, 2, 0},
    {"empty_line", "", 0, 0, 0},
    {"only_delimiters", ";;;", 0, 0, 0},
    {"comma_inside_a_field", "1,5;2;3;", 1, 2, 3},
    {"text_negative_zero_and_d_exponent", "abc;-0;1.5D2;", 0, -0.0f, 150},
    {"nul_ends_a_number",
     "1\0"
     "9;2;3"s,
     1, 2, 3},
    {"crlf_leftover_cr", "1;2;3\r", 1, 2, 3},
    {"indented_exporter_form", " 1.724368;3.032132;1.075000;,", 1.724368f, 3.032132f, 1.075f},
    {"tab_indented", "\t-0.5;0.25;-0.000000;,", -0.5f, 0.25f, -0.0f},
    {"seven_digits_either_side", "1234567.1234567;-0.0000001;7654321.5;,",
     static_cast<float>(1234567.1234567), static_cast<float>(-0.0000001), 7654321.5f},
    {"eight_integer_digits", "12345678.5;1;2;,", 12345678.0f, 1, 2},
    {"eight_fraction_digits", "0.12345678;1;2;,", static_cast<float>(0.12345678), 1, 2},
    {"exponent_after_plain_digits", "1.5e2;2.5E-1;3.25d1;,", 150, 0.25f, 32.5f},
};

void PrintTo(const vertex_case& c, std::ostream* out) {
    *out << c.name;
}

// A line is read one way when the listing goes on well past it, and
// another near the end of the listing; every row is read both ways.
const std::string more_lines = "\n4321;" + std::string(300, ' ') + "\n";

// The suffix keeps the two runs of a row apart, as GoogleTest requires unique names within a
// suite.
std::string row_name(const char* name, bool followed) {
    return std::string(name) + (followed ? "_with_more_after" : "_last");
}

// A reader over one line, alone or with more listing after it.
struct one_line {
    // more_lines begins with its own line feed, so the line is ended in both forms; the row ending
    // in a carriage return thus becomes a CRLF line.
    one_line(const std::string& line, bool followed)
        : listing(line + (followed ? more_lines : "\n")), source(listing), reader(source) {}

    // Members are initialised in the order declared here: the source is built from the listing and
    // the reader from the source, so reordering them would use one before it exists.
    std::string listing;
    test_support::memory_source source;
    mesh::listing_reader reader;
};

class vertex_line : public testing::TestWithParam<std::tuple<vertex_case, bool>> {};

TEST_P(vertex_line, coordinates) {
    const auto& [c, followed] = GetParam();
    one_line line(c.line, followed);
    auto& reader = line.reader;
    const auto v = read_general<mesh::vertex>(reader);
    ASSERT_TRUE(v.has_value());
    // Bits are compared because -0.0f == 0.0f holds, which would let a lost minus sign pass.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v->x), std::bit_cast<std::uint32_t>(c.x)) << v->x;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v->y), std::bit_cast<std::uint32_t>(c.y)) << v->y;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v->z), std::bit_cast<std::uint32_t>(c.z)) << v->z;
    // The line ends where it should, whichever way it was read.
    if (followed) {
        EXPECT_EQ(reader.read_vertex_count(), 4321);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, vertex_line,
                         testing::Combine(testing::ValuesIn(vertex_cases), testing::Bool()),
                         [](const auto& row) {
                             return row_name(std::get<0>(row.param).name, std::get<1>(row.param));
                         });

struct face_case {
    const char* name;
    std::string line;
    mesh::count a, b, c;
};

// The number before the first semicolon does not limit the indices: up to three are taken, and
// absent ones are 0. Indices wrap modulo 65536, so -1 gives 65535, 1000000 gives 1000000 - 15 *
// 65536 = 16960, and 12345678 gives 24910.
const face_case face_cases[] = {
    {"exporter_form", "3;0,1,2;,", 0, 1, 2},
    {"quad_gives_its_first_three", "4;0,1,2,3;,", 0, 1, 2},
    {"blanks_after_commas", "3;0, 1, 2;,", 0, 1, 2},
    {"last_index_runs_to_the_line_end", "3;5,6,7", 5, 6, 7},
    {"index_past_the_vertex_count", "3;0,1,99;,", 0, 1, 99},
    {"leading_semicolons", ";;3;4,5,6", 4, 5, 6},
    {"runs_of_commas_are_one", "3;,,1,,2,3", 1, 2, 3},
    {"semicolon_is_no_index_delimiter", "3;1;2,3,4", 1, 3, 4},
    {"two_indices", "2;7,8;,", 7, 8, 0},
    {"no_semicolon", "3,4,5", 0, 0, 0},
    {"nothing_after_the_count", "3;", 0, 0, 0},
    {"negative_index", "3;-1,0,1", 65535, 0, 1},
    {"empty_line", "", 0, 0, 0},
    {"indented_exporter_form", " 4;15,14,13,12;,", 15, 14, 13},
    {"largest_indices", "3;65535,65534,65533;,", 65535, 65534, 65533},
    {"seven_digit_indices_wrap", "3;1000000,1048577,65536;,", 16960, 1, 0},
    {"eight_digit_index", "3;12345678,1,2;,", 24910, 1, 2},
    {"count_of_two_digits", "10;1,2,3;,", 1, 2, 3},
    {"empty_first_index", "3;,5,6,7;,", 5, 6, 7},
};

void PrintTo(const face_case& c, std::ostream* out) {
    *out << c.name;
}

class face_line : public testing::TestWithParam<std::tuple<face_case, bool>> {};

TEST_P(face_line, indices) {
    const auto& [c, followed] = GetParam();
    one_line line(c.line, followed);
    auto& reader = line.reader;
    const auto f = read_general<mesh::face>(reader);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->a, c.a);
    EXPECT_EQ(f->b, c.b);
    EXPECT_EQ(f->c, c.c);
    // In the quad row the fourth index is left over after three are taken; getting 4321 next shows
    // that the rest of the line was skipped as well.
    if (followed) {
        EXPECT_EQ(reader.read_vertex_count(), 4321);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, face_line,
                         testing::Combine(testing::ValuesIn(face_cases), testing::Bool()),
                         [](const auto& row) {
                             return row_name(std::get<0>(row.param).name, std::get<1>(row.param));
                         });

TEST(listing_reader, reads_a_listing_in_order) {
    test_support::memory_source source(
        "3;\n0.000000;0.000000;0.000000;,\n1.000000;0.000000;0.000000;,\n"
        "0.000000;1.000000;0.000000;;\n\n1;\n3;0,1,2;;\nafter the faces\n");
    mesh::listing_reader reader(source);
    EXPECT_EQ(reader.read_vertex_count(), 3);
    for (float expected_x : {0.0f, 1.0f, 0.0f}) {
        const auto v = read_general<mesh::vertex>(reader);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->x, expected_x);
    }
    EXPECT_EQ(reader.find_face_count(), 1);
    const auto f = read_general<mesh::face>(reader);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->c, 2);
}

// 65536 and -65536 both wrap to 0 in 16 bits, so they are passed over like the blank line, the
// brace and the text, and 7 is the first count found.
TEST(listing_reader, face_count_scan_passes_over_lines_that_count_0) {
    test_support::memory_source source(" }\n\n0;\n65536\nMeshNormals {\n-65536\n7;\n3;0,1,2;,\n");
    mesh::listing_reader reader(source);
    EXPECT_EQ(reader.find_face_count(), 7);
}

// Unlike the face count scan, read_vertex_count takes the next line as it stands: text in front
// gives 0 despite the digits further on, and only that line is used up.
TEST(listing_reader, header_line_gives_vertex_count_0) {
    test_support::memory_source source("xof 0303txt 0032\n 9;\n");
    mesh::listing_reader reader(source);
    EXPECT_EQ(reader.read_vertex_count(), 0);
    EXPECT_EQ(reader.find_face_count(), 9);
}

// The count of 2 is not enforced by the reader; the missing second vertex shows up as an empty
// result. Reads past the end stay empty, and running out of listing is not a read error.
TEST(listing_reader, says_when_the_listing_has_ended) {
    test_support::memory_source source("2;\n1;2;3;,\n");
    mesh::listing_reader reader(source);
    EXPECT_EQ(reader.read_vertex_count(), 2);
    EXPECT_TRUE(read_general<mesh::vertex>(reader).has_value());
    EXPECT_FALSE(read_general<mesh::vertex>(reader).has_value());
    EXPECT_FALSE(reader.find_face_count().has_value());
    EXPECT_FALSE(read_general<mesh::face>(reader).has_value());
    EXPECT_FALSE(reader.read_error());
}

// With no line left to try, the scan gives an empty result, not a count of 0.
TEST(listing_reader, face_count_scan_stops_at_the_end) {
    test_support::memory_source source("0\n\n}\n0;\n");
    mesh::listing_reader reader(source);
    EXPECT_FALSE(reader.find_face_count().has_value());
}

}  // namespace
