#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/byte_stream.h"

namespace platform {

// Call once at start. Standard input is taken raw, so that its line ends
// follow the same rules as the listing's on every platform; standard output
// stays in the platform's text mode.
void prepare_console() noexcept;

// The first line of standard input, at most `max_chars` characters; nothing
// past it is read. CR LF or LF ends it, Ctrl-Z or the end of input too.
std::string read_console_line(std::size_t max_chars);

// Standard output; every write is flushed, so each message shows at once.
class console_output final : public byte_sink {
  public:
    std::error_code write(const char* bytes, std::size_t size) noexcept override;
};

// Writes `text` and a line end in one go.
void write_line(byte_sink& out, std::string_view text) noexcept;

}  // namespace platform
