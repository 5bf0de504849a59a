#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace platform {

// A mesh held in memory where no temporary beside its target could be made;
// it grows from malloc, whose failure is reported rather than thrown.
class held_bytes {
  public:
    held_bytes() noexcept = default;
    held_bytes(const held_bytes&) = delete;
    held_bytes& operator=(const held_bytes&) = delete;
    ~held_bytes() { std::free(bytes_); }

    std::error_code append(const char* bytes, std::size_t size) noexcept {
        if (room_ - size_ < size) {
            std::size_t room = room_ ? room_ : std::size_t{1} << 16;
            while (room - size_ < size)
                room *= 2;
            char* const grown = static_cast<char*>(std::realloc(bytes_, room));
            if (grown == nullptr) return std::make_error_code(std::errc::not_enough_memory);
            bytes_ = grown;
            room_ = room;
        }
        std::memcpy(bytes_ + size_, bytes, size);
        size_ += size;
        return {};
    }

    const char* data() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }

  private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
};

}  // namespace platform
