#pragma once

#include <array>
#include <cstddef>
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

    void write_count(count n) noexcept;
    void write_vertex(const vertex& v) noexcept;
    void write_face(const face& f) noexcept;

    // Passes on whatever is still gathered; the first failure, if any.
    std::error_code finish() noexcept;

    std::error_code error() const noexcept { return error_; }

  private:
    void make_room(std::size_t size) noexcept;
    void put_u16(count value) noexcept;
    void put_f32(float value) noexcept;

    platform::byte_sink& out_;
    std::error_code error_;
    std::size_t used_ = 0;
    std::array<unsigned char, std::size_t{1} << 16> buffer_;
};

}  // namespace mesh
