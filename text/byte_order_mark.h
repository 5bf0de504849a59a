#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// The byte-order marks that Windows tools begin text with (Notepad,
// PowerShell's Out-File and its 5.1 `>`), told from the text's first bytes.
enum class text_encoding { plain, utf8, utf16_little_endian, utf16_big_endian };

struct byte_order_mark {
    text_encoding encoding;
    std::size_t size;  // 0 for plain text
};

namespace detail {
inline constexpr byte_order_mark marks[] = {
    {text_encoding::utf8, 3},
    {text_encoding::utf16_little_endian, 2},
    {text_encoding::utf16_big_endian, 2},
};
inline constexpr std::string_view mark_bytes[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
}  // namespace detail

// Whether more bytes could still make `start` a mark: only then is more read
// before the text is taken, so that a short first line is not waited on.
constexpr bool may_become_mark(std::string_view start) noexcept {
    for (const std::string_view mark : detail::mark_bytes) {
        if (start.size() < mark.size() && mark.starts_with(start)) return true;
    }
    return false;
}

// The mark `start` begins with, if any.
constexpr byte_order_mark find_mark(std::string_view start) noexcept {
    for (std::size_t i = 0; i != std::size(detail::mark_bytes); ++i) {
        if (start.starts_with(detail::mark_bytes[i])) return detail::marks[i];
    }
    return {text_encoding::plain, 0};
}

// UTF-16 without a mark, told by its NULs: text that is not UTF-16 holds
// none where lines begin, while UTF-16 of a line of counts, or of a name in
// the Latin letters, holds one in every other byte: the second of each pair
// in little-endian text, the first in big-endian. Judged from the first line,
// and no further than the first 254 bytes, so that the answer never depends
// on how much has been read: `settled` says whether more bytes could change it.
inline constexpr std::size_t unmarked_utf16_window = 254;

struct unmarked_utf16_look {
    byte_order_mark mark;
    bool settled;
};

constexpr unmarked_utf16_look look_for_unmarked_utf16(std::string_view start) noexcept {
    if (start.size() > unmarked_utf16_window) start = start.substr(0, unmarked_utf16_window);
    bool little = true;
    bool big = true;
    bool line_ended = false;
    std::size_t i = 0;
    for (; i + 1 < start.size() && (little || big) && !line_ended; i += 2) {
        little = little && start[i] != '\0' && start[i + 1] == '\0';
        big = big && start[i] == '\0' && start[i + 1] != '\0';
        line_ended = (little && start[i] == '\n') || (big && start[i + 1] == '\n');
    }
    const bool settled = !(little || big) || line_ended || start.size() == unmarked_utf16_window;
    if (i == 0) return {{text_encoding::plain, 0}, settled};
    if (little) return {{text_encoding::utf16_little_endian, 0}, settled};
    if (big) return {{text_encoding::utf16_big_endian, 0}, settled};
    return {{text_encoding::plain, 0}, settled};
}

constexpr byte_order_mark find_unmarked_utf16(std::string_view start) noexcept {
    return look_for_unmarked_utf16(start).mark;
}

}  // namespace text
