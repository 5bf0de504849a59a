#include "text/case_folding.h"

#include <cstddef>

namespace text {

namespace {

constexpr char32_t invalid = 0xFFFFFFFF;

// The next code point of `text` from `at`, or `invalid` for a malformed or
// overlong sequence; only the two-byte forms matter to the folding below,
// and longer ones are compared by their bytes.
char32_t next_code_point(std::string_view text, std::size_t& at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return invalid;
    }
    if (text.size() - at < length) return invalid;
    for (std::size_t i = 1; i != length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return invalid;
        value = value << 6 | (next & 0x3Fu);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return invalid;
    at += length;
    return value;
}

// The lower-case letter of a capital whose folding is one to one; any
// other code point is returned as it is.
char32_t folded(char32_t c) noexcept {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // Latin-1: À to Þ but the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    // Latin Extended-A pairs capital and small letters next to each other;
    // U+0130 and U+0131 (the Turkish i) and U+0138 and U+0149 have no pair.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;  // Ÿ
    // Greek capitals without accents, but the unassigned U+03A2.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    // Cyrillic.
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

}  // namespace

bool names_fold_alike(std::string_view a, std::string_view b) noexcept {
    std::size_t at_a = 0;
    std::size_t at_b = 0;
    while (at_a != a.size() && at_b != b.size()) {
        const char32_t x = next_code_point(a, at_a);
        const char32_t y = next_code_point(b, at_b);
        if (x == invalid || y == invalid) return false;
        if (x != y && folded(x) != folded(y)) return false;
    }
    return at_a == a.size() && at_b == b.size();
}

}  // namespace text
