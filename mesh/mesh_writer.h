#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <type_traits>

#include "base/byte_stream.h"
#include "base/malloc_memory.h"
#include "mesh/mesh_types.h"

namespace mesh {

// Appends the fields of a binary mesh, packed little-endian, in the order
// they are handed over. Bytes are gathered and passed on in large blocks.
// The first failure to pass them on is kept, and nothing is written after
// it; finish() reports it.
class mesh_writer {
  public:
    // A quarter of the largest mesh: the system takes blocks this large in
    // far fewer calls, and syncs them sooner, than small ones.
    static constexpr std::size_t default_block = std::size_t{1} << 18;

    // Allocates the block, and only that; without memory for it the writer
    // is not ready() and must not be written to. Nothing is passed to `out`
    // before the first block is full, so `out` may be opened after this.
    explicit mesh_writer(base::byte_sink& out, std::size_t block = default_block) noexcept
        : out_(out),
          buffer_(block < 16 ? 16 : block),
          next_(buffer_.get()),
          end_(buffer_ ? buffer_.get() + (block < 16 ? 16 : block) : nullptr) {}
    mesh_writer(const mesh_writer&) = delete;
    mesh_writer& operator=(const mesh_writer&) = delete;

    void write_count(count n) noexcept {
        cursor c = open_cursor();
        put(make_room(c, sizeof n), n);
        close_cursor(c);
    }

    // Where the next field goes and the block's end, for a loop that keeps
    // them in registers: its own stores to the block could alias them in
    // memory. Nothing else may be written until the cursor is closed.
    struct cursor {
        unsigned char* next;
        unsigned char* end;
    };
    cursor open_cursor() const noexcept { return {next_, end_}; }
    void close_cursor(const cursor& c) noexcept {
        next_ = c.next;
        end_ = c.end;
    }

    // A vertex or a face (T).
    template <class T>
    void write(cursor& c, const T& value) noexcept {
        put_value(make_room(c, bytes_of<T>), value);
    }

    // How many more vertices or faces (T) the block takes before it must be
    // passed on: a loop may write that many with no check of its own.
    template <class T>
    static count room_for(const cursor& c) noexcept {
        return room(c, bytes_of<T>);
    }

    template <class T>
    static void write_in_room(cursor& c, const T& value) noexcept {
        put_value(c.next, value);
        c.next += bytes_of<T>;
    }

    // Where `n` values of T written in room from `c` end, and how many were
    // written from one cursor to another.
    template <class T>
    static const unsigned char* end_of_run(const cursor& c, count n) noexcept {
        return c.next + n * bytes_of<T>;
    }
    template <class T>
    static count written_between(const cursor& from, const cursor& to) noexcept {
        return static_cast<count>(static_cast<std::size_t>(to.next - from.next) / bytes_of<T>);
    }

    // Passes on whatever is still gathered; the first failure, if any.
    std::error_code finish() noexcept;

    std::error_code error() const noexcept { return error_; }

    bool ready() const noexcept { return static_cast<bool>(buffer_); }

  private:
    // A vertex's three floats, a face's three indices.
    template <class T>
    static constexpr std::size_t bytes_of = std::is_same_v<T, vertex> ? 12 : 6;

    static count room(const cursor& c, std::size_t size) noexcept {
        const auto fit = static_cast<std::size_t>(c.end - c.next) / size;
        return static_cast<count>(fit < 0xffff ? fit : 0xffff);
    }

    static void put_value(unsigned char* out, const vertex& v) noexcept {
        out = put(out, std::bit_cast<std::uint32_t>(v.x));
        out = put(out, std::bit_cast<std::uint32_t>(v.y));
        put(out, std::bit_cast<std::uint32_t>(v.z));
    }

    static void put_value(unsigned char* out, const face& f) noexcept {
        out = put(out, f.a);
        out = put(out, f.b);
        put(out, f.c);
    }

    // Where the next `size` bytes go, which are counted as written.
    unsigned char* make_room(cursor& c, std::size_t size) noexcept {
        if (static_cast<std::size_t>(c.end - c.next) < size) {
            close_cursor(c);
            flush();
            c = open_cursor();
        }
        unsigned char* const out = c.next;
        c.next += size;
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

    base::byte_sink& out_;
    std::error_code error_;
    base::malloc_array<unsigned char> buffer_;  // see malloc_memory.h
    unsigned char* next_;                       // where the next field goes
    unsigned char* end_;
};

}  // namespace mesh
