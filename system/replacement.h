#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "system/mesh_in_memory.h"
#include "system/patience.h"

namespace platform {

// How a complete mesh takes the place of the output. A rename is the one
// road on which no failure and no kill can leave a partial mesh, but it
// makes a new file: it is taken only where the new file keeps everything
// an open for writing would have kept. Otherwise the mesh is copied into the
// old file in place, which an open for writing was already judged to allow.
enum class replacement_strategy { rename, copy_in_place };

// What the system has told of the output, gathered before the road is chosen.
struct output_findings {
    bool exists = false;            // an old output was opened for writing
    bool place_known = false;       // its folder and name, found from the open file
    bool temporary_beside = false;  // a temporary could be made, and removed, in that folder
    bool everything_kept = false;   // the temporary took all the old file has
    bool links_shown = true;        // the system tells a link from a file (not so under Wine)
    std::uint64_t hard_links = 1;
};

replacement_strategy choose_replacement(const output_findings& output) noexcept;

// Whether a rename that failed is followed by the copy in place: for an old
// output it is (the open already allowed writing it); a new one has no file
// to copy into, so the failure stands.
bool copy_when_rename_fails(const output_findings& output) noexcept;

// A try for the old output's lock: `busy` while another holds it.
struct lock_attempt {
    bool busy = false;
    std::error_code failure;
};

// A file read at given places: the temporary, read back for a copy in place.
class positioned_reader {
  public:
    // Exactly `size` bytes, or a failure.
    virtual std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept = 0;
    virtual std::error_code sync() noexcept = 0;
    // The bytes made durable, and read from now on through a way into the
    // file of their own where the system has one: some file systems (FAT
    // through FUSE) return other bytes through the descriptor that wrote them.
    virtual std::error_code read_afresh() noexcept { return sync(); }

  protected:
    ~positioned_reader() = default;
};

// The old output as the copy in place sees it: each system's calls on the
// one open file, and nothing of the rules.
class file_in_place : public positioned_reader {
  public:
    // Exclusive, over the whole file; where the system keeps no locks, held.
    virtual lock_attempt try_lock() noexcept = 0;
    virtual void unlock() noexcept = 0;
    // Whether the output's name still leads to this file, which a rename
    // by another run may have put aside while this one waited.
    virtual std::error_code still_at_its_name(bool& there) noexcept = 0;
    virtual std::error_code size(std::uint64_t& size) noexcept = 0;
    virtual std::error_code write_at(std::uint64_t at, const char* bytes,
                                     std::size_t size) noexcept = 0;
    // Room for `size` bytes written over a file of `old_size` from its
    // start, made sure of now where the system can, so that running out
    // shows before a byte changes: the growth, and where the file system
    // copies on write, the overwritten bytes too. May grow the file.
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

// A check of the mesh as it is written, against which it is read back: a
// file system that returns other bytes than it took must fail the run, not
// put them in the old mesh's place.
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

// The `size` bytes of a temporary into `memory`, checked against `written`.
// A mismatch is read once more afresh, then fails.
std::error_code read_back(positioned_reader& temporary, std::uint64_t size, std::uint64_t written,
                          mesh_in_memory& memory) noexcept;

}  // namespace platform
