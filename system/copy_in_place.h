#pragma once

// The copy of a mesh into the old output in place, undone on any failure.

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "system/patience.h"
#include "system/read_back.h"

namespace platform {

// A try for the old output's lock: `busy` while another holds it.
struct lock_attempt {
    bool busy = false;
    std::error_code failure;
};

// The old output as the copy in place sees it: each system's calls on the
// one open file, with none of the rules.
class file_in_place : public positioned_reader {
  public:
    // Locks the whole file exclusively; where the system keeps no locks, succeeds.
    virtual lock_attempt try_lock() noexcept = 0;
    virtual void unlock() noexcept = 0;
    // Whether the output's name still leads to this file: another run's
    // rename may have put the file aside while this run waited.
    virtual std::error_code still_at_its_name(bool& there) noexcept = 0;
    virtual std::error_code size(std::uint64_t& size) noexcept = 0;
    virtual std::error_code write_at(std::uint64_t at, const char* bytes,
                                     std::size_t size) noexcept = 0;
    // Makes sure now, where the system can, of the room for `size` bytes
    // written over a file of `old_size` from its start, so that running out
    // shows before a byte changes: room for the growth, and where the file
    // system copies on write, for the overwritten bytes too. May grow the
    // file.
    virtual std::error_code make_room(std::uint64_t size, std::uint64_t old_size) noexcept = 0;
    virtual std::error_code set_size(std::uint64_t size) noexcept = 0;

  protected:
    ~file_in_place() = default;
};

// The longest mesh the format holds: two counts, 65 535 vertices and faces.
inline constexpr std::uint64_t largest_mesh_bytes = 2 + 12 * 65535ull + 2 + 6 * 65535ull;

struct copy_result {
    std::error_code failure;
    bool old_damaged = false;  // the old bytes were changed and are not back
    // The name no longer led to the file, once it was locked (nothing was
    // changed) or once the mesh was in it: whatever now stands at the name
    // is the output, and takes the mesh.
    bool moved = false;
};

// Copies `mesh` over the old output, serialised with every other copy by the
// file's lock, which is waited for with `lock_wait`. What it overwrites or
// cuts is kept in memory first, and put back when any step fails, so that a
// failure leaves the old file as it was; interruptions are held from the
// first changed byte until the old bytes are back or the mesh is whole.
copy_result copy_in_place(file_in_place& old, const char* mesh, std::size_t size,
                          const patience& lock_wait = lock_patience) noexcept;

}  // namespace platform
