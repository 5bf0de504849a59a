#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// UTF-8 and UTF-16, converted into buffers the caller provides, for the
// Windows names and console; nothing here allocates.

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool is_utf8(std::string_view bytes) noexcept;

// Whether `units` is well-formed UTF-16: every surrogate in a pair.
bool is_utf16(std::u16string_view units) noexcept;

// The number of code points in well-formed UTF-8.
std::size_t utf8_chars(std::string_view bytes) noexcept;

// Each returns the units written, or `no_room` when `to` is too small. A
// malformed sequence or a lone surrogate becomes U+FFFD.
inline constexpr std::size_t no_room = static_cast<std::size_t>(-1);
std::size_t utf8_to_utf16(std::string_view from, char16_t* to, std::size_t capacity) noexcept;
std::size_t utf16_to_utf8(std::u16string_view from, char* to, std::size_t capacity) noexcept;

}  // namespace text
