#pragma once

// The old output as the copy in place sees it: the calls of copy_in_place.h
// over each system's old_output (system/*/output_state.h). Each system's
// old_output.cpp defines the members.

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "system/copy_in_place.h"

namespace platform {

struct old_output;

class old_file_in_place final : public file_in_place {
  public:
    explicit old_file_in_place(const old_output& old) noexcept : old_(old) {}
    lock_attempt try_lock() noexcept override;
    void unlock() noexcept override;
    std::error_code still_at_its_name(bool& there) noexcept override;
    std::error_code size(std::uint64_t& size) noexcept override;
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override;
    std::error_code write_at(std::uint64_t at, const char* bytes,
                             std::size_t size) noexcept override;
    std::error_code make_room(std::uint64_t size, std::uint64_t old_size) noexcept override;
    std::error_code set_size(std::uint64_t size) noexcept override;
    std::error_code sync() noexcept override;

  private:
    const old_output& old_;
};

}  // namespace platform
