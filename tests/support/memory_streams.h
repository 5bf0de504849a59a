#pragma once

// A listing served from memory and a mesh or console kept in memory, for the
// tests, the benchmarks and the fuzzer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/byte_stream.h"

namespace test_support {

// Serves a block of memory, at most `chunk` bytes per read so that tests can
// push a reader across its refill boundaries.
class memory_source final : public base::byte_source {
  public:
    explicit memory_source(std::string_view bytes, std::size_t chunk = SIZE_MAX) noexcept
        : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}

    read_result read(char* into, std::size_t capacity) noexcept override;

  private:
    std::string_view bytes_;
    std::size_t chunk_;
};

class memory_sink final : public base::byte_sink {
  public:
    std::error_code write(const char* bytes, std::size_t size) noexcept override;

    const std::string& bytes() const noexcept { return bytes_; }
    void clear() noexcept { bytes_.clear(); }

  private:
    std::string bytes_;
};

}  // namespace test_support
