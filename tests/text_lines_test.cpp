#include "text/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "tests/support/memory_streams.h"
#include "tests/support/whole_lines.h"

namespace {

using namespace std::string_literals;
using lines = std::vector<std::string>;

lines read_all(base::byte_source& source, std::size_t buffer_size) {
    text::text_lines text(source, buffer_size);
    lines found;
    while (const auto line = test_support::next_whole_line(text))
        found.emplace_back(*line);
    return found;
}

struct lines_case {
    const char* name;
    std::string bytes;
    lines expected;
};

const std::string s253(253, 'a');
const std::string s254(254, 'b');

const lines_case lines_cases[] = {
    {"lf", "a\nb\n", {"a", "b"}},
    {"crlf", "a\r\nb\r\n", {"a", "b"}},
    {"unterminated_last_line", "a\nb", {"a", "b"}},
    {"lone_cr_is_ordinary", "a\rb\n", {"a\rb"}},
    {"cr_before_crlf", "a\r\r\n", {"a\r"}},
    {"cr_at_the_very_end", "a\r", {"a\r"}},
    {"lf_cr", "a\n\rb\n", {"a", "\rb"}},
    {"blank_lines", "\n\r\n\n", {"", "", ""}},
    {"nothing", "", {}},
    {"ctrl_z_ends_the_text",
     "a\nb\x1a"
     "c\n",
     {"a", "b"}},
    {"ctrl_z_first",
     "\x1a"
     "a\n",
     {}},
    {"ctrl_z_between_cr_and_lf", "a\r\x1a\n", {"a\r"}},
    {"nul_is_ordinary", "a\0b\n"s, {"a\0b"s}},
    // The limit counts the line feed, so the longest line holds 253 others.
    {"longest_line", s253 + "\n", {s253}},
    {"longest_line_crlf", s253 + "\r\n", {s253}},
    {"cut_before_the_line_feed", s254 + "\n", {s254, ""}},
    {"cut_before_crlf", s254 + "\r\n", {s254, ""}},
    {"cut_then_rest", s254 + "c\n", {s254, "c"}},
    {"unterminated_254", s254, {s254}},
    {"cut_keeps_a_lone_cr", s253 + "\rc\n", {s253 + "\r", "c"}},
    {"three_hundred_characters",
     std::string(300, 'x'),
     {std::string(254, 'x'), std::string(46, 'x')}},
    {"two_cuts", std::string(508, 'y') + "\n", {std::string(254, 'y'), std::string(254, 'y'), ""}},
    // As Notepad and PowerShell write text.
    {"utf8_byte_order_mark_is_passed_over",
     "\xEF\xBB\xBF"
     "3;\n1;\n",
     {"3;", "1;"}},
    {"longest_line_after_a_mark", "\xEF\xBB\xBF" + s254 + "\n", {s254, ""}},
    {"a_mark_only_at_the_start",
     "a\n\xEF\xBB\xBF"
     "b\n",
     {"a",
      "\xEF\xBB\xBF"
      "b"}},
    {"part_of_a_mark_is_text", "\xEF\xBB\n", {"\xEF\xBB"}},
    {"utf16_has_no_lines",
     "\xFF\xFE"
     "3\0;\0\n\0"s,
     {}},
    {"utf16_big_endian_has_no_lines",
     "\xFE\xFF"
     "\0"
     "3\0;"s,
     {}},
};

void PrintTo(const lines_case& c, std::ostream* out) {
    *out << c.name;
}

// Every case is read in reads of many sizes and through the smallest and the
// usual buffer, so that lines straddle refills in every way.
class text_lines_split
    : public testing::TestWithParam<std::tuple<lines_case, std::size_t, std::size_t>> {};

TEST_P(text_lines_split, lines) {
    const auto& [c, chunk, buffer] = GetParam();
    test_support::memory_source source(c.bytes, chunk);
    EXPECT_EQ(read_all(source, buffer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, text_lines_split,
                         testing::Combine(testing::ValuesIn(lines_cases),
                                          testing::Values(1, 3, 255, 256, SIZE_MAX),
                                          testing::Values(0, text::text_lines::default_buffer)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_read_" +
                                    (std::get<1>(row.param) == SIZE_MAX
                                         ? "whole"
                                         : std::to_string(std::get<1>(row.param))) +
                                    (std::get<2>(row.param) == 0 ? "_small_buffer" : "");
                         });

TEST(text_lines, many_lines_across_many_refills) {
    std::string bytes;
    lines expected;
    for (int i = 0; i != 5000; ++i) {
        std::string line =
            std::to_string(i) + ";" + std::string(static_cast<std::size_t>(i % 300), 'z');
        bytes += line + (i % 2 ? "\r\n" : "\n");
        if (line.size() >= 254) {
            expected.push_back(line.substr(0, 254));
            line = line.substr(254);
        }
        expected.push_back(line);
    }
    test_support::memory_source source(bytes, 4093);
    EXPECT_EQ(read_all(source, 600), expected);
}

// Readers report how far they got, and the line's end is sought only from
// there: wherever they stop, short of the line feed, the lines must be the
// same as when each is sought whole.
TEST(text_lines, lines_end_alike_wherever_reading_stopped) {
    std::string bytes;
    for (int i = 0; i != 3000; ++i) {
        bytes +=
            std::string(static_cast<std::size_t>(i * 7 % 300), static_cast<char>('a' + i % 26));
        bytes += i % 3 ? "\r\n" : (i % 5 ? "\n" : "\r\r\n");
    }
    test_support::memory_source whole_source(bytes);
    const lines expected = read_all(whole_source, 1024);

    for (const std::size_t stop : {0u, 1u, 2u, 3u, 5u, 40u, 300u}) {
        test_support::memory_source source(bytes, 777);
        text::text_lines text(source, 1024);
        lines found;
        for (auto span = text.next_span(); span; span = text.next_span()) {
            const char* lf = span.first;
            while (lf != span.last && *lf != '\n')
                ++lf;
            found.emplace_back(span.first, lf);
            text.reached(span.first + std::min(stop, static_cast<std::size_t>(lf - span.first)));
        }
        ASSERT_EQ(found.size(), expected.size()) << "stopping " << stop << " bytes in";
        for (std::size_t i = 0; i != found.size(); ++i) {
            // A span shows the CR of a CR LF, which the whole line leaves out.
            if (found[i] != expected[i]) {
                EXPECT_EQ(found[i], expected[i] + "\r") << "line " << i;
            }
        }
    }
}

class failing_source final : public base::byte_source {
  public:
    read_result read(char* into, std::size_t capacity) noexcept override {
        if (served_) return {0, std::make_error_code(std::errc::io_error)};
        served_ = true;
        const std::string_view first = "1;\n2;";
        const auto n = first.copy(into, capacity);
        return {n, {}};
    }

  private:
    bool served_ = false;
};

TEST(text_lines, read_error_ends_the_text_and_is_kept) {
    failing_source source;
    text::text_lines text(source);
    EXPECT_EQ(test_support::next_whole_line(text), "1;");
    EXPECT_EQ(test_support::next_whole_line(text), "2;");
    EXPECT_EQ(test_support::next_whole_line(text), std::nullopt);
    EXPECT_EQ(text.error(), std::errc::io_error);
}

// A pipe's writer may hold its end open until the mesh is done, so a line
// must be taken once it has arrived: asking for more input than that waits
// for bytes that never come.
class trickling_source final : public base::byte_source {
  public:
    explicit trickling_source(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

    read_result read(char* into, std::size_t capacity) noexcept override {
        if (next_ == pieces_.size()) {
            ++reads_past_the_end_;
            return {0, std::make_error_code(std::errc::resource_unavailable_try_again)};
        }
        const std::string& piece = pieces_[next_++];
        return {piece.copy(into, capacity), {}};
    }
    std::size_t served() const { return next_; }
    int reads_past_the_end() const { return reads_past_the_end_; }

  private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    int reads_past_the_end_ = 0;
};

struct trickle_case {
    const char* name;
    std::vector<std::string> pieces;
    lines expected;  // all of them must come without a read past the pieces
};

TEST(text_lines, takes_each_line_once_it_has_arrived) {
    const trickle_case cases[] = {
        {"whole_lines", {"3;\n", "1;2;3;,\n", "4;5;6;,\r\n"}, {"3;", "1;2;3;,", "4;5;6;,"}},
        {"lines_in_pieces", {"1", ";2;", "3;,\r", "\n"}, {"1;2;3;,"}},
        {"several_in_one", {"a\nb\nc\n"}, {"a", "b", "c"}},
        {"longest_line_then_its_line_feed", {s253, "\n"}, {s253}},
        {"cut_at_254", {s254 + "x"}, {s254}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trickling_source source(c.pieces);
        text::text_lines text(source);
        for (const auto& line : c.expected)
            EXPECT_EQ(test_support::next_whole_line(text), line);
        EXPECT_EQ(source.reads_past_the_end(), 0);
    }
}

// A CR as a line's 254th character may begin the CR LF that ends it: only
// the next byte can tell, so that one is waited for.
TEST(text_lines, a_cr_in_the_last_place_waits_for_the_next_byte) {
    trickling_source source({s253 + "\r", "\n", "z\n"});
    text::text_lines text(source);
    EXPECT_EQ(test_support::next_whole_line(text), s253);
    EXPECT_EQ(source.served(), 2u);
    EXPECT_EQ(test_support::next_whole_line(text), "z");
    EXPECT_EQ(source.reads_past_the_end(), 0);
}

}  // namespace
