#pragma once

#include <cstddef>
#include <string>
#include <system_error>

#include "platform/byte_stream.h"

namespace platform {

// A file opened for reading its raw bytes; the text rules are applied above.
class input_file final : public byte_source {
  public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file() { close(); }

    // Fails for anything that cannot be read as a file, a directory included.
    std::error_code open(const std::string& path) noexcept;
    read_result read(char* into, std::size_t capacity) noexcept override;
    void close() noexcept;

  private:
    int fd_ = -1;
};

// A file that replaces `target` only once it is complete. The bytes go to a
// new temporary file beside the target, and commit() moves that over the
// target; until then the target is untouched, and a file that is never
// committed is removed again.
class output_file final : public byte_sink {
  public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() { discard(); }

    std::error_code create(const std::string& target) noexcept;
    std::error_code write(const char* bytes, std::size_t size) noexcept override;

    // Makes the bytes durable, closes the file and puts it in the target's place.
    std::error_code commit() noexcept;

  private:
    void discard() noexcept;

    int fd_ = -1;
    std::string target_;
    std::string temporary_;
};

// Call once at start: lets a write that runs into a file-size limit fail
// with an error we can clean up after, instead of ending the process.
void prepare_file_io() noexcept;

}  // namespace platform
