#include "mesh/mesh_writer.h"

#include <bit>
#include <cstdint>

namespace mesh {

void mesh_writer::make_room(std::size_t size) noexcept {
    if (buffer_.size() - used_ >= size) return;
    if (!error_) error_ = out_.write(reinterpret_cast<const char*>(buffer_.data()), used_);
    used_ = 0;
}

// Bytes are taken by shifting, not by copying memory, so the layout is
// little-endian whatever the host's byte order.
void mesh_writer::put_u16(count value) noexcept {
    buffer_[used_++] = static_cast<unsigned char>(value & 0xffu);
    buffer_[used_++] = static_cast<unsigned char>(value >> 8);
}

void mesh_writer::put_f32(float value) noexcept {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    buffer_[used_++] = static_cast<unsigned char>(bits & 0xffu);
    buffer_[used_++] = static_cast<unsigned char>((bits >> 8) & 0xffu);
    buffer_[used_++] = static_cast<unsigned char>((bits >> 16) & 0xffu);
    buffer_[used_++] = static_cast<unsigned char>(bits >> 24);
}

void mesh_writer::write_count(count n) noexcept {
    make_room(2);
    put_u16(n);
}

void mesh_writer::write_vertex(const vertex& v) noexcept {
    make_room(12);
    put_f32(v.x);
    put_f32(v.y);
    put_f32(v.z);
}

void mesh_writer::write_face(const face& f) noexcept {
    make_room(6);
    put_u16(f.a);
    put_u16(f.b);
    put_u16(f.c);
}

std::error_code mesh_writer::finish() noexcept {
    if (!error_ && used_ != 0) {
        error_ = out_.write(reinterpret_cast<const char*>(buffer_.data()), used_);
    }
    used_ = 0;
    return error_;
}

}  // namespace mesh
