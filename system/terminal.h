#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>

#include "base/byte_stream.h"
#include "text/typed_line.h"

namespace platform {

// Call once at start, before any file is opened.
void prepare_console() noexcept;

// The first line of standard input, read up to its line end and not a byte
// further, so that runs sharing one input each take their own line. LF or
// CR LF ends it, and so do Ctrl-Z and the end of input; a lone CR stays in
// the line. A line that is too long is still read to its end, which goes
// with it, so that the next run sharing the input gets the next line.
text::console_line read_console_line() noexcept;

// Standard output; every write goes out at once. A console that cannot be
// written (a closed pipe, a full disk) loses the message and nothing else.
class console_output final : public base::byte_sink {
  public:
    std::error_code write(const char* bytes, std::size_t size) noexcept override;
};

// Writes `text` and a line end in one go.
void write_line(base::byte_sink& out, std::string_view text) noexcept;

// Call last. A console window opened for the tool alone (a double click in
// Explorer) would close before its messages could be read, so on Windows the
// tool then writes `closing_prompt` and waits for Enter; anywhere else this
// does nothing.
void hold_window_if_alone(std::string_view closing_prompt) noexcept;

}  // namespace platform
