#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace platform {

// The mesh in memory, where no temporary beside its target could be made
// and for a copy in place; it grows by realloc (malloc_memory.h).
class mesh_in_memory {
  public:
    mesh_in_memory() noexcept = default;
    mesh_in_memory(const mesh_in_memory&) = delete;
    mesh_in_memory& operator=(const mesh_in_memory&) = delete;
    ~mesh_in_memory() { std::free(bytes_); }

    std::error_code append(const char* bytes, std::size_t size) noexcept {
        char* const room = extend(size);
        if (room == nullptr) return std::make_error_code(std::errc::not_enough_memory);
        std::memcpy(room, bytes, size);
        return {};
    }

    // Grows the mesh by `size` bytes left for the caller to fill, so that a
    // file can be read straight into memory; nullptr without memory.
    char* extend(std::size_t size) noexcept {
        if (room_ - size_ < size) {
            std::size_t room = room_ ? room_ : std::size_t{1} << 16;
            while (room - size_ < size)
                room *= 2;
            char* const grown = static_cast<char*>(std::realloc(bytes_, room));
            if (grown == nullptr) return nullptr;
            bytes_ = grown;
            room_ = room;
        }
        char* const added = bytes_ + size_;
        size_ += size;
        return added;
    }

    void clear() noexcept { size_ = 0; }

    const char* data() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }

  private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
};

}  // namespace platform
