#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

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

// Serves a block of memory, at most `chunk` bytes per read so that tests can
// push a reader across its refill boundaries.
class memory_source final : public byte_source {
  public:
    explicit memory_source(std::string_view bytes, std::size_t chunk = SIZE_MAX) noexcept
        : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}

    read_result read(char* into, std::size_t capacity) noexcept override;

  private:
    std::string_view bytes_;
    std::size_t chunk_;
};

class memory_sink final : public byte_sink {
  public:
    std::error_code write(const char* bytes, std::size_t size) noexcept override;

    const std::string& bytes() const noexcept { return bytes_; }
    void clear() noexcept { bytes_.clear(); }

  private:
    std::string bytes_;
};

}  // namespace platform
