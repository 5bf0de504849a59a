#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "text/byte_order_mark.h"
#include "text/utf.h"

namespace text {

// The most characters a base name may have. On POSIX a character is a byte;
// on Windows the name is held as UTF-8, up to four bytes a character.
inline constexpr std::size_t max_name_chars = 254;
inline constexpr std::size_t max_name_bytes = 4 * max_name_chars;

struct console_line {
    enum class outcome {
        read,         // the line, without its line end (empty at the end of input)
        too_long,     // more than max_name_chars characters before the line end
        undecodable,  // UTF-16 with a lone surrogate: no name can be made of it exactly
        failed,       // standard input could not be read: `error`
    };

    outcome result = outcome::read;
    std::error_code error;
    std::size_t size = 0;
    std::array<char, max_name_bytes> bytes;
    // Bytes that may be read in more than one way (a code page's or UTF-8,
    // on Windows): the other readings, each unlike those before it, in the
    // order they are tried when the ones before name no listing.
    static constexpr std::size_t max_other_readings = 2;
    std::size_t other_readings = 0;
    std::array<std::size_t, max_other_readings> other_sizes{};
    std::array<std::array<char, max_name_bytes>, max_other_readings> other_bytes;
    // Decoded from UTF-16, which reads one way only.
    bool from_utf16 = false;

    std::string_view text() const noexcept { return {bytes.data(), size}; }
    std::string_view other_text(std::size_t i) const noexcept {
        return {other_bytes[i].data(), other_sizes[i]};
    }
};

// The rule by which the typed name's line ends, whatever the units it comes
// in (bytes, or UTF-16 from a Windows console). `next(unit)` stores the next
// unit and returns 1, or returns 0 at the end of input and -1 when reading
// failed; it is called for no unit past the line's end. `starts_char(unit)`
// tells the first unit of a character, so that the limit counts characters
// and a character is never split. With `drop_cr_before_lf`, any CRs before
// the LF go with it (no Windows name can hold one, and text-mode writers
// leave CR CR LF); otherwise one CR before the LF is part of the line end.
template <class Unit, class Next, class Starts>
console_line::outcome take_typed_line(Next&& next, Starts&& starts_char, bool drop_cr_before_lf,
                                      Unit* out, std::size_t capacity, std::size_t& size) noexcept {
    using outcome = console_line::outcome;
    std::size_t chars = 0;
    const auto place = [&](Unit unit) noexcept {
        if (starts_char(unit) && chars++ == max_name_chars) return false;
        if (size == capacity) return false;
        out[size++] = unit;
        return true;
    };
    // CRs not yet placed: the line end may follow them.
    std::size_t pending_crs = 0;
    const auto place_pending = [&](std::size_t crs) noexcept {
        for (; crs != 0; --crs) {
            if (!place(Unit{'\r'})) return false;
        }
        return true;
    };

    for (;;) {
        Unit unit{};
        const int got = next(unit);
        if (got < 0) return outcome::failed;
        if (got == 0 || unit == Unit{'\x1a'}) {
            return place_pending(pending_crs) ? outcome::read : outcome::too_long;
        }
        if (unit == Unit{'\n'}) {
            const std::size_t kept = drop_cr_before_lf || pending_crs == 0 ? 0 : pending_crs - 1;
            return place_pending(kept) ? outcome::read : outcome::too_long;
        }
        if (unit == Unit{'\r'}) {
            // Only the last of several CRs can belong to a CR LF.
            if (!drop_cr_before_lf && pending_crs == 1 && !place(unit)) return outcome::too_long;
            if (drop_cr_before_lf || pending_crs == 0) ++pending_crs;
            continue;
        }
        if (!place_pending(pending_crs) || !place(unit)) return outcome::too_long;
        pending_crs = 0;
    }
}

// Reads and drops the rest of a line refused as too long, or ended early by
// Ctrl-Z, up to and including its line end, and never a unit past it: left
// there, the rest would be the next run's name. `last` is the last unit read; the end of
// input, or a failure, ends the drop too.
template <class Unit, class Next>
void drop_rest_of_line(Next&& next, const Unit& last, bool at_end) noexcept {
    if (at_end || last == Unit{'\n'}) return;
    Unit unit{};
    while (next(unit) == 1 && unit != Unit{'\n'}) {
    }
}

// Makes a line read as UTF-16 `units` the UTF-8 name it holds. A lone
// surrogate refuses it: any stand-in for it would name another file.
inline void store_utf16_name(console_line& line, std::u16string_view units) noexcept {
    line.from_utf16 = true;
    if (line.result != console_line::outcome::read) return;
    if (!is_utf16(units)) {
        line.result = console_line::outcome::undecodable;
        return;
    }
    line.size = utf16_to_utf8(units, line.bytes.data(), line.bytes.size());
    if (line.size == no_room) {
        line.size = 0;
        line.result = console_line::outcome::too_long;
    }
}

// How a platform takes a redirected name's bytes.
struct name_rules {
    bool drop_cr_before_lf;  // see take_typed_line
    // The limit counts the characters of the decoded name (within_name_limit),
    // not the bytes: in a double-byte code page a character takes two.
    bool count_after_decoding;
    // UTF-16 where the input is a file whose own first bytes say so: runs
    // that share it start past the mark the first one took, and the name's
    // own bytes cannot tell UTF-16 from a code page's text.
    text_encoding whole_input = text_encoding::plain;
};

// Whether a decoded name (UTF-8) is within the characters a name may have.
inline bool within_name_limit(std::string_view utf8) noexcept {
    return utf8_chars(utf8) <= max_name_chars;
}

// The name from redirected input, a byte at a time: a UTF-8 byte-order mark
// is dropped, and text with a UTF-16 one is decoded to UTF-8, as editors and
// shells on Windows write them. `read_byte(byte, error)` returns as `next`
// above, and sets `error` when it fails; it is not called again after the end.
template <class ReadByte>
console_line read_redirected_line(ReadByte&& read_byte, name_rules rules) noexcept {
    console_line line;
    // A terminal's end of input is a keystroke: reading on would wait for more.
    bool ended = false;
    const auto read = [&](unsigned char& byte) noexcept {
        if (ended) return 0;
        char c = 0;
        const int got = read_byte(c, line.error);
        ended = got != 1;
        byte = static_cast<unsigned char>(c);
        return got;
    };
    // The first bytes, read no further than it takes to tell a mark; those
    // that are not one are the line's first.
    unsigned char looked[3] = {};
    std::size_t looked_size = 0;
    const auto start = [&] {
        return std::string_view(reinterpret_cast<const char*>(looked), looked_size);
    };
    const bool utf16_input = rules.whole_input == text_encoding::utf16_little_endian ||
                             rules.whole_input == text_encoding::utf16_big_endian;
    while (!utf16_input && may_become_mark(start())) {
        const int got = read(looked[looked_size]);
        if (got < 0) {
            line.result = console_line::outcome::failed;
            return line;
        }
        if (got == 0) break;
        ++looked_size;
    }
    byte_order_mark mark = find_mark(start());
    // A NUL never belongs to a name: one in either of the first two bytes
    // is UTF-16 without its mark (the rest of a name file whose first line,
    // and mark, another run took). A first byte that ends the line is the
    // whole line, and nothing past it may be taken.
    if (utf16_input) mark = {rules.whole_input, 0};
    if (mark.encoding == text_encoding::plain && looked_size == 1 && looked[0] != '\n' &&
        looked[0] != '\x1a') {
        const int got = read(looked[looked_size]);
        if (got < 0) {
            line.result = console_line::outcome::failed;
            return line;
        }
        looked_size += static_cast<std::size_t>(got);
    }
    if (mark.encoding == text_encoding::plain) mark = find_unmarked_utf16(start());
    std::size_t looked_at = mark.size;
    const auto next_byte = [&](unsigned char& byte) noexcept {
        if (looked_at == looked_size) return read(byte);
        byte = looked[looked_at++];
        return 1;
    };

    if (mark.encoding == text_encoding::utf16_little_endian ||
        mark.encoding == text_encoding::utf16_big_endian) {
        const bool little_endian = mark.encoding == text_encoding::utf16_little_endian;
        char16_t units[2 * max_name_chars];
        std::size_t size = 0;
        char16_t last = 0;
        // The first run of a file read as a whole meets its mark still.
        bool mark_may_come = utf16_input;
        const auto next_unit = [&](char16_t& unit) noexcept {
            for (;;) {
                unsigned char first, second;
                int got = next_byte(first);
                if (got == 1) got = next_byte(second);
                if (got != 1) return got;
                unit = little_endian ? static_cast<char16_t>(first | second << 8)
                                     : static_cast<char16_t>(first << 8 | second);
                if (mark_may_come && unit == u'\uFEFF') {
                    mark_may_come = false;
                    continue;
                }
                mark_may_come = false;
                last = unit;
                return 1;
            }
        };
        line.result = take_typed_line<char16_t>(
            next_unit, [](char16_t unit) noexcept { return unit < 0xDC00 || unit > 0xDFFF; },
            rules.drop_cr_before_lf, units, sizeof units / sizeof *units, size);
        if (line.result == console_line::outcome::too_long || last == u'\x1a') {
            drop_rest_of_line(next_unit, last, ended);
        }
        store_utf16_name(line, {units, size});
        return line;
    }
    char last = 0;
    const auto next_char = [&](char& byte) noexcept {
        unsigned char unsigned_byte;
        const int got = next_byte(unsigned_byte);
        byte = static_cast<char>(unsigned_byte);
        if (got == 1) last = byte;
        return got;
    };
    line.result = take_typed_line<char>(
        next_char, [&](char) noexcept { return !rules.count_after_decoding; },
        rules.drop_cr_before_lf, line.bytes.data(), line.bytes.size(), line.size);
    if (line.result == console_line::outcome::too_long || last == '\x1a')
        drop_rest_of_line(next_char, last, ended);
    return line;
}

}  // namespace text
