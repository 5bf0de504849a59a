/*
 * Converts text between UTF-8 and UTF-16 and checks either for being well formed. Everything that
 * reads UTF-8 goes through one decoder, which moves its position on by at least a byte and never
 * past the end, so the loops over it stop on any input. Malformed input does not stop a conversion
 * but turns into U+FFFD, so a caller that needs an exact result has to check first. When room runs
 * out, the characters that fitted are already in the buffer.
 */
#include "text/utf.h"

namespace text {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The code point starting at `at`, which moves past it; a malformed
// sequence gives U+FFFD and moves past its first byte only.
char32_t decode_utf8(std::string_view bytes, std::size_t& at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length;
    char32_t code;
    // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t lowest;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, lowest = 0x10000;
    } else {
        ++at;
        return replacement;
    }
    // Needs `at` below the size on entry, or the subtraction would wrap.
    if (bytes.size() - at < length) {
        ++at;
        return replacement;
    }
    for (std::size_t i = 1; i != length; ++i) {
        const unsigned next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return replacement;
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return replacement;
    }
    at += length;
    return code;
}

}  // namespace

bool is_utf16(std::u16string_view units) noexcept {
    for (std::size_t i = 0; i != units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The step past the low surrogate keeps the next round from taking it for a lone one.
            if (++i == units.size() || units[i] < 0xDC00 || units[i] > 0xDFFF) return false;
        }
    }
    return true;
}

bool is_utf8(std::string_view bytes) noexcept {
    for (std::size_t at = 0; at != bytes.size();) {
        const std::size_t start = at;
        if (decode_utf8(bytes, at) == replacement && at == start + 1) {
            // A real U+FFFD is three bytes long; one byte means malformed.
            return false;
        }
    }
    return true;
}

std::size_t utf8_chars(std::string_view bytes) noexcept {
    std::size_t chars = 0;
    for (std::size_t at = 0; at != bytes.size(); ++chars)
        decode_utf8(bytes, at);
    return chars;
}

std::size_t utf8_to_utf16(std::string_view from, char16_t* to, std::size_t capacity) noexcept {
    std::size_t size = 0;
    for (std::size_t at = 0; at != from.size();) {
        const char32_t code = decode_utf8(from, at);
        if (code >= 0x10000) {
            // Room for both units is checked before either is written, so half a pair is never
            // left at the end.
            if (capacity - size < 2) return no_room;
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            to[size++] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            to[size++] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            if (size == capacity) return no_room;
            to[size++] = static_cast<char16_t>(code);
        }
    }
    return size;
}

std::size_t utf16_to_utf8(std::u16string_view from, char* to, std::size_t capacity) noexcept {
    std::size_t size = 0;
    for (std::size_t at = 0; at != from.size(); ++at) {
        char32_t code = from[at];
        if (code >= 0xD800 && code <= 0xDBFF && at + 1 != from.size() && from[at + 1] >= 0xDC00 &&
            from[at + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (from[++at] - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = replacement;
        }
        const std::size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (capacity - size < length) return no_room;
        if (length == 1) {
            to[size++] = static_cast<char>(code);
            continue;
        }
        constexpr unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
        // Fills the continuation bytes from the last back to the second, six bits each, which
        // leaves in `code` just the bits for the lead byte. U+20AC gives AC, then 82, and the
        // remaining 2 makes the lead E2.
        for (std::size_t i = length; i-- != 1;) {
            to[size + i] = static_cast<char>(0x80 | (code & 0x3F));
            code >>= 6;
        }
        to[size] = static_cast<char>(leads[length] | code);
        size += length;
    }
    return size;
}

}  // namespace text
