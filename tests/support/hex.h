/*
 * Turns hexadecimal text in a test into the raw bytes it spells, so "03 80" gives the two bytes
 * 0x03 and 0x80, and throws on malformed text rather than returning fewer bytes.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// Bytes written as hexadecimal pairs, blanks between them allowed: "03 00 80 3f".
inline std::string hex(std::string_view pairs) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    std::string bytes;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i] == ' ') continue;
        if (i + 1 >= pairs.size()) throw std::invalid_argument("odd hex digits");
        // A blank inside a pair reaches nibble and throws.
        bytes.push_back(static_cast<char>(nibble(pairs[i]) * 16 + nibble(pairs[i + 1])));
        ++i;
    }
    return bytes;
}

}  // namespace test_support
