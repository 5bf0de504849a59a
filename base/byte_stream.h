#pragma once

#include <cstddef>
#include <system_error>

namespace base {

// Where raw bytes come from: a file, or memory in tests and benchmarks.
class byte_source {
  public:
    struct read_result {
        std::size_t size;  // 0 with no error means the end
        std::error_code error;
    };

    virtual read_result read(char* into, std::size_t capacity) noexcept = 0;

  protected:
    ~byte_source() = default;
};

// Where raw bytes go: a file, the console, or memory.
class byte_sink {
  public:
    virtual std::error_code write(const char* bytes, std::size_t size) noexcept = 0;

  protected:
    ~byte_sink() = default;
};

}  // namespace base
