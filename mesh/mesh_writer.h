#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "mesh/mesh_types.h"
#include "platform/byte_stream.h"

namespace mesh {

// Appends the fields of a binary mesh, packed little-endian, in the order
// they are handed over. Bytes are gathered and passed on in large blocks.
// The first failure to pass them on is kept, and nothing is written after
// it; finish() reports it.
class mesh_writer {
  public:
    explicit mesh_writer(platform::byte_sink& out) noexcept : out_(out) {}
    mesh_writer(const mesh_writer&) = delete;
    mesh_writer& operator=(const mesh_writer&) = delete;

    void write_count(count n) noexcept {
        unsigned char* out = make_room(2);
        put(out, n);
    }

    void write_vertex(const vertex& v) noexcept {
        unsigned char* out = make_room(12);
        out = put(out, std::bit_cast<std::uint32_t>(v.x));
        out = put(out, std::bit_cast<std::uint32_t>(v.y));
        put(out, std::bit_cast<std::uint32_t>(v.z));
    }

    void write_face(const face& f) noexcept {
        unsigned char* out = make_room(6);
        out = put(out, f.a);
        out = put(out, f.b);
        put(out, f.c);
    }

    // Passes on whatever is still gathered; the first failure, if any.
    std::error_code finish() noexcept;

    std::error_code error() const noexcept { return error_; }

  private:
    // Where the next `size` bytes go, which are counted as written.
    unsigned char* make_room(std::size_t size) noexcept {
        if (used_ > buffer_.size() - size) flush();
        unsigned char* const out = buffer_.data() + used_;
        used_ += size;
        return out;
    }

    // The file is little-endian whatever the host: on a big-endian one the
    // bytes of each field are reversed before they are stored.
    template <class T>
    static unsigned char* put(unsigned char* out, T value) noexcept {
        if constexpr (std::endian::native == std::endian::big) {
            T swapped = 0;
            for (std::size_t i = 0; i != sizeof value; ++i) {
                swapped = static_cast<T>((swapped << 8) | ((value >> (8 * i)) & 0xffu));
            }
            value = swapped;
        }
        std::memcpy(out, &value, sizeof value);
        return out + sizeof value;
    }

    void flush() noexcept;

    platform::byte_sink& out_;
    std::error_code error_;
    std::size_t used_ = 0;
    std::array<unsigned char, std::size_t{1} << 14> buffer_;
};

}  // namespace mesh
