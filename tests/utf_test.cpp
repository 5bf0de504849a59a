/*
 * Checks conversion between UTF-8 and UTF-16 in both directions from one table of matching pairs,
 * then malformed input and buffers that are too small. The converters fill a buffer the caller
 * owns and return the length written, so results are compared by pointer and length, not up to a
 * terminator.
 */
#include "text/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct utf_case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

const utf_case utf_cases[] = {
    {"ascii", "cube", u"cube"},
    {"latin", "W\xC3\xBCrfel", u"W\u00FCrfel"},
    {"cyrillic", "\xD0\x9A\xD1\x83\xD0\xB1", u"\u041A\u0443\u0431"},
    {"japanese", "\xE7\xAB\x8B\xE6\x96\xB9\xE4\xBD\x93", u"\u7ACB\u65B9\u4F53"},
    {"beyond_the_basic_plane", "\xF0\x9F\xA7\x8A", u"\U0001F9CA"},
    {"empty", "", u""},
};

TEST(utf, converts_both_ways) {
    for (const auto& c : utf_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(text::is_utf8(c.utf8));
        char16_t wide[32];
        const std::size_t units = text::utf8_to_utf16(c.utf8, wide, 32);
        EXPECT_EQ(std::u16string(wide, units), c.utf16);
        char narrow[64];
        const std::size_t bytes = text::utf16_to_utf8(c.utf16, narrow, 64);
        EXPECT_EQ(std::string(narrow, bytes), c.utf8);
        // Characters are counted, not units: U+1F9CA is one character but a surrogate pair in
        // UTF-16, so 1 is expected where size() gives 2.
        EXPECT_EQ(text::utf8_chars(c.utf8),
                  c.name == std::string("beyond_the_basic_plane") ? 1u : c.utf16.size());
    }
}

// Bytes that are not UTF-8 are taken as the ANSI code page instead, so
// telling them apart is what matters.
TEST(utf, tells_malformed_bytes) {
    const char* const malformed[] = {
        "W\xFCrfel",         // Latin-1 ü
        "\xC0\xAF",          // overlong '/'
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xE7\xAB",          // cut short
    };
    for (const char* bytes : malformed)
        EXPECT_FALSE(text::is_utf8(bytes)) << bytes;
    // Replacement also yields U+FFFD, so validity cannot be judged by finding it in the decoded
    // text.
    EXPECT_TRUE(text::is_utf8("\xEF\xBF\xBD"));  // U+FFFD itself
}

TEST(utf, replaces_what_cannot_be_converted_and_reports_no_room) {
    char16_t wide[8];
    // The literal is split because b is a hex digit and would otherwise join the \xFF escape.
    ASSERT_EQ(text::utf8_to_utf16("a\xFF"
                                  "b",
                                  wide, 8),
              3u);
    EXPECT_EQ(std::u16string(wide, 3), u"a\uFFFDb");
    char narrow[8];
    // Three bytes for U+FFFD and one for x make 4.
    ASSERT_EQ(text::utf16_to_utf8(u"\xD800x", narrow, 8), 4u);  // a lone surrogate
    EXPECT_EQ(std::string(narrow, 4), "\xEF\xBF\xBDx");
    EXPECT_EQ(text::utf8_to_utf16("cube", wide, 3), text::no_room);
    EXPECT_EQ(text::utf16_to_utf8(u"\u7ACB", narrow, 2), text::no_room);
}

}  // namespace
