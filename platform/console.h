#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "platform/byte_stream.h"

namespace platform {

// Call once at start, before any file is opened.
void prepare_console() noexcept;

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

// The first line of standard input, read up to its line end and not a byte
// further, so that runs sharing one input each take their own line. LF or
// CR LF ends it, and so do Ctrl-Z and the end of input; a lone CR stays in
// the line. A line that is too long is still read to its end, which goes
// with it, so that the next run sharing the input gets the next line.
console_line read_console_line() noexcept;

// Standard output; every write goes out at once. A console that cannot be
// written (a closed pipe, a full disk) loses the message and nothing else.
class console_output final : public byte_sink {
  public:
    std::error_code write(const char* bytes, std::size_t size) noexcept override;
};

// Writes `text` and a line end in one go.
void write_line(byte_sink& out, std::string_view text) noexcept;

// Call last. A console window opened for the tool alone (a double click in
// Explorer) would close before its messages could be read, so on Windows the
// tool then waits for Enter; anywhere else this does nothing.
void hold_window_if_alone() noexcept;

}  // namespace platform
