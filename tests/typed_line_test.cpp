#include "text/typed_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using outcome = text::console_line::outcome;

struct typed_case {
    const char* name;
    std::string input;
    outcome result;
    std::string name_read;
    std::size_t bytes_taken;  // of the input; nothing past the line is read
    bool windows = false;     // the Windows rules rather than the POSIX ones
    // What a name file's own first bytes said of it, where runs share it.
    text::text_encoding whole_input = text::text_encoding::plain;
};

constexpr auto utf16_le = text::text_encoding::utf16_little_endian;
constexpr auto utf16_be = text::text_encoding::utf16_big_endian;

const std::string s254(254, 'n');

const typed_case typed_cases[] = {
    {"lf", "cube\nnext\n", outcome::read, "cube", 5},
    {"crlf", "cube\r\nnext", outcome::read, "cube", 6},
    {"lone_cr_stays", "a\rb\n", outcome::read, "a\rb", 4},
    {"cr_cr_lf_keeps_one_cr", "cube\r\r\n", outcome::read, "cube\r", 7},
    {"cr_cr_lf_on_windows", "cube\r\r\n", outcome::read, "cube", 7, true},
    // The rest of the line goes with Ctrl-Z: it is no other run's name.
    {"ctrl_z_ends_the_name_and_takes_the_rest_of_its_line",
     "cu\x1a"
     "be\nnext\n",
     outcome::read, "cu", 6},
    {"ctrl_z_at_the_end_of_input", "cu\x1a", outcome::read, "cu", 3},
    {"end_of_input", "cube", outcome::read, "cube", 4},
    {"nothing", "", outcome::read, "", 0},
    {"254_fit", s254 + "\n", outcome::read, s254, 255},
    // Refused, a long line goes whole, up to and with its line end: its tail
    // must not become the next run's name.
    {"255_is_too_long_and_read_to_its_end", s254 + "xyz\nnext\n", outcome::too_long, "", 258},
    {"too_long_at_its_line_end_reads_no_further", s254 + "\r\r\nnext\n", outcome::too_long, "",
     257},
    {"too_long_to_the_end_of_input", s254 + "xyz", outcome::too_long, "", 257},
    {"254_then_cr_waits_for_one_more", s254 + "\rz\nnext", outcome::too_long, "", 257},
    {"too_long_utf16_is_read_to_its_end",
     "\xFF\xFE"s +
         [] {
             std::string s;
             for (int i = 0; i != 300; ++i)
                 s += "n\0"s;
             return s;
         }() +
         "\n\0x\0"s,
     outcome::too_long, "", 604},
    {"utf16_lone_surrogate_is_refused",
     "\xFF\xFE"
     "a\0\x00\xD8"
     "b\0\r\0\n\0"s,
     outcome::undecodable, "", 12},
    {"utf8_mark_dropped",
     "\xEF\xBB\xBF"
     "cube\n",
     outcome::read, "cube", 8},
    {"part_of_a_mark_is_name",
     "\xEF\xBB"
     "a\n",
     outcome::read,
     "\xEF\xBB"
     "a",
     4},
    {"utf16_little_endian",
     "\xFF\xFE"
     "c\0u\0\r\0\n\0x\0"s,
     outcome::read, "cu", 10},
    {"utf16_big_endian",
     "\xFE\xFF"
     "\0c\0\xFC\0\n"s,
     outcome::read, "c\xC3\xBC", 8},
    // The rest of a UTF-16 name file whose first line another run took.
    {"utf16_little_endian_without_a_mark", "t\0r\0i\0\r\0\n\0x\0"s, outcome::read, "tri", 10},
    {"utf16_big_endian_without_a_mark", "\0t\0r\0i\0\n\0x"s, outcome::read, "tri", 8},
    {"empty_line_takes_no_more_to_look_for_nuls", "\n\0x"s, outcome::read, "", 1},
    {"one_byte_then_the_end", "a", outcome::read, "a", 1},
    {"utf8_counts_characters_on_windows", std::string(254, '\xE9'), outcome::read,
     std::string(254, '\xE9'), 254, true},
    {"254_characters_of_two_bytes",
     [] {
         std::string s;
         for (int i = 0; i != 254; ++i)
             s += "\xC3\xBC";
         return s + "\n";
     }(),
     outcome::read,
     [] {
         std::string s;
         for (int i = 0; i != 254; ++i)
             s += "\xC3\xBC";
         return s;
     }(),
     509, true},
    // The rest of a UTF-16 name file that runs share, which its own first
    // bytes told: a letter from U+0100 up has no NUL to be told by, and К
    // (U+041A) holds the byte of Ctrl-Z, which ends only a decoded line.
    {"file_said_utf16_beyond_latin_1", "\x60\x01k\0o\0d\0a\0\r\0\n\0t\0"s, outcome::read,
     "\xC5\xA0koda", 14, true, utf16_le},
    {"file_said_utf16_ctrl_z_byte_in_a_letter", "\x1A\x04\x43\x04\x31\x04\r\0\n\0t\0"s,
     outcome::read, "\xD0\x9A\xD1\x83\xD0\xB1", 10, true, utf16_le},
    {"file_said_utf16_ctrl_z_itself_ends", "a\0\x1A\0b\0\n\0t\0"s, outcome::read, "a", 8, true,
     utf16_le},
    {"file_said_utf16_first_run_drops_the_mark",
     "\xFF\xFE"
     "c\0\n\0x\0"s,
     outcome::read, "c", 6, true, utf16_le},
    {"file_said_utf16_big_endian", "\x01\x60\0k\0\nx"s, outcome::read, "\xC5\xA0k", 6, true,
     utf16_be},
};

TEST(typed_line, takes_the_line_and_not_a_byte_more) {
    for (const auto& c : typed_cases) {
        SCOPED_TRACE(c.name);
        std::size_t at = 0;
        const auto read_byte = [&](char& byte, std::error_code&) noexcept {
            if (at == c.input.size()) return 0;
            byte = c.input[at++];
            return 1;
        };
        const auto line = text::read_redirected_line(read_byte, {.drop_cr_before_lf = c.windows,
                                                                 .count_after_decoding = c.windows,
                                                                 .whole_input = c.whole_input});
        EXPECT_EQ(line.result, c.result);
        if (c.result == outcome::read) {
            EXPECT_EQ(line.text(), c.name_read);
        }
        EXPECT_EQ(at, c.bytes_taken);
    }
}

// On Windows the limit counts what the name decodes to, not its bytes.
TEST(typed_line, the_limit_counts_decoded_characters) {
    std::string two_byte_254;
    for (int i = 0; i != 254; ++i)
        two_byte_254 += "\xE3\x81\x82";  // U+3042, two bytes in code page 932
    EXPECT_TRUE(text::within_name_limit(two_byte_254));
    EXPECT_FALSE(text::within_name_limit(two_byte_254 + "a"));
    EXPECT_TRUE(text::within_name_limit(std::string(254, 'a')));
}

TEST(typed_line, a_failed_read_is_reported) {
    const auto failing = [](char&, std::error_code& error) noexcept {
        error = std::make_error_code(std::errc::is_a_directory);
        return -1;
    };
    const auto line = text::read_redirected_line(
        failing, {.drop_cr_before_lf = false, .count_after_decoding = false});
    EXPECT_EQ(line.result, outcome::failed);
    EXPECT_EQ(line.error, std::errc::is_a_directory);
}

struct unmarked_case {
    const char* name;
    std::string start;
    text::text_encoding encoding;
};

// NULs in every other byte of the first line tell UTF-16 without its mark;
// a NUL elsewhere is an ordinary byte of an 8-bit text.
TEST(unmarked_utf16, is_told_by_the_nuls_of_the_first_line) {
    using text::text_encoding;
    const unmarked_case cases[] = {
        {"little_endian_line", "8\0;\0\r\0\n\0"s, text::text_encoding::utf16_little_endian},
        {"big_endian_line",
         "\0"
         "8\0;\0\r\0\n"s,
         text::text_encoding::utf16_big_endian},
        {"only_the_first_line_counts",
         "8\0\n\0"
         "a\0b\0\0\0"s,
         text::text_encoding::utf16_little_endian},
        {"first_two_bytes_of_a_name", "t\0"s, text::text_encoding::utf16_little_endian},
        {"plain", "8;\r\n"s, text::text_encoding::plain},
        {"nul_inside_an_8_bit_line", "a\0b\n"s, text::text_encoding::plain},
        {"all_nuls", "\0\0\0\0"s, text::text_encoding::plain},
        {"one_byte", "8", text::text_encoding::plain},
        {"empty", "", text::text_encoding::plain},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::find_unmarked_utf16(c.start).encoding, c.encoding) << c.name;
}

}  // namespace
