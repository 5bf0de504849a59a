#pragma once

// The mesh read back from its temporary, for a copy in place, and checked
// against a checksum taken as it was written.

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "system/mesh_in_memory.h"

namespace platform {

// A file read at given places: the temporary, read back for a copy in place.
class positioned_reader {
  public:
    // Reads exactly `size` bytes, or fails.
    virtual std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept = 0;
    virtual std::error_code sync() noexcept = 0;
    // Makes the bytes durable, and from now on reads them through a handle of
    // the reader's own where the system has one: some file systems (FAT
    // through FUSE) return other bytes through the descriptor that wrote them.
    virtual std::error_code read_afresh() noexcept { return sync(); }

  protected:
    ~positioned_reader() = default;
};

// A checksum of the mesh as it is written, against which the read-back is
// checked: a file system that returns other bytes than it took must fail the
// run, not have those bytes put in the old mesh's place.
class mesh_checksum {
  public:
    void add(const char* bytes, std::size_t size) noexcept;
    std::uint64_t value() const noexcept;

  private:
    void mix(const char* block) noexcept;

    std::uint64_t lanes_[4] = {1, 2, 3, 4};
    std::uint64_t size_ = 0;
    char pending_[32] = {};
    std::size_t pending_size_ = 0;
};

// Reads the `size` bytes of a temporary into `memory` and checks them
// against the sum `written`. After a mismatch the bytes are read once more
// afresh; a second mismatch fails.
std::error_code read_back(positioned_reader& temporary, std::uint64_t size, std::uint64_t written,
                          mesh_in_memory& memory) noexcept;

}  // namespace platform
