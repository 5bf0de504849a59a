#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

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
// in little-endian text, the first in big-endian. Judged from the first line
// of `start`, or all of it where that line has not ended.
constexpr byte_order_mark find_unmarked_utf16(std::string_view start) noexcept {
    bool little = start.size() >= 2;
    bool big = little;
    for (std::size_t i = 0; i + 1 < start.size() && (little || big); i += 2) {
        little = little && start[i] != '\0' && start[i + 1] == '\0';
        big = big && start[i] == '\0' && start[i + 1] != '\0';
        if ((little && start[i] == '\n') || (big && start[i + 1] == '\n')) break;
    }
    if (little) return {text_encoding::utf16_little_endian, 0};
    if (big) return {text_encoding::utf16_big_endian, 0};
    return {text_encoding::plain, 0};
}

}  // namespace platform
