#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/byte_stream.h"

namespace platform {

// Splits a byte stream into lines by the Windows text-file rules, whatever
// the host: CR LF is one line end, a CR on its own is an ordinary character,
// and Ctrl-Z ends the text. A line holds at most `max_line` characters, its
// line feed included; a longer one is cut there and its rest, line feed and
// all, starts the next line.
//
// Lines are served as views into an internal buffer, valid until the next
// call, without their line end: it would only ever stand at the close of the
// last field, where as white space it changes no value.
class text_lines {
  public:
    static constexpr std::size_t max_line = 254;
    static constexpr std::size_t default_buffer = std::size_t{1} << 16;

    explicit text_lines(byte_source& source, std::size_t buffer_size = default_buffer);

    // The next line, or nothing at the end of the text (or on a read error).
    std::optional<std::string_view> next() noexcept;

    // Why the text ended early, if a read failed rather than reaching the end.
    std::error_code error() const noexcept { return error_; }

  private:
    bool refill() noexcept;

    byte_source& source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    const char* pos_;
    const char* end_;
    bool at_end_ = false;
    std::error_code error_;
};

}  // namespace platform
