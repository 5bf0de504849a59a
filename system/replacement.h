#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace platform {

// How a complete mesh takes the place of the output. A rename is the one
// road on which no failure and no kill can leave a partial mesh, but it
// makes a new file: it is taken only where the new file keeps everything
// an open for writing would have kept. Otherwise the mesh is copied into the
// old file in place, which an open for writing was already judged to allow.
enum class replacement_road { rename, copy_in_place };

// What the system has told of the output, gathered before the road is chosen.
struct output_facts {
    bool exists = false;            // an old output was opened for writing
    bool place_known = false;       // its folder and name, found from the open file
    bool temporary_beside = false;  // a temporary could be made, and removed, in that folder
    bool everything_kept = false;   // the temporary took all the old file has
    bool links_shown = true;        // the system tells a link from a file (not so under Wine)
    std::uint64_t hard_links = 1;
};

replacement_road road_for(const output_facts& output) noexcept;

// Whether a rename that failed is followed by the copy in place: for an old
// output it is (the open already allowed writing it); a new one has no file
// to copy into, so the failure stands.
bool copy_after_failed_rename(const output_facts& output) noexcept;

// A try for the old output's lock: `busy` while another holds it.
struct lock_attempt {
    bool busy = false;
    std::error_code failure;
};

// The old output as the copy in place sees it: each system's calls on the
// one open file, and nothing of the rules.
class file_in_place {
  public:
    // Exclusive, over the whole file; where the system keeps no locks, held.
    virtual lock_attempt try_lock() noexcept = 0;
    virtual void unlock() noexcept = 0;
    virtual std::error_code size(std::uint64_t& size) noexcept = 0;
    // Exactly `size` bytes, or a failure.
    virtual std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept = 0;
    virtual std::error_code write_at(std::uint64_t at, const char* bytes,
                                     std::size_t size) noexcept = 0;
    // Room for the file to grow to `size`, taken now where the system can,
    // so that running out shows before a byte changes. May grow the file.
    virtual std::error_code reserve(std::uint64_t size) noexcept = 0;
    virtual std::error_code set_size(std::uint64_t size) noexcept = 0;
    virtual std::error_code sync() noexcept = 0;

  protected:
    ~file_in_place() = default;
};

// The longest mesh the format holds: two counts, 65 535 vertices and faces.
inline constexpr std::uint64_t largest_mesh_bytes = 2 + 12 * 65535ull + 2 + 6 * 65535ull;

struct copy_result {
    std::error_code failure;
    bool old_damaged = false;  // the failure came too late to put the old bytes back
};

// Copies `mesh` over the old output, serialised with every other copy by the
// file's lock. What it overwrites or cuts is kept in memory first, and put
// back when any step fails, so that a failure leaves the old file as it was.
copy_result copy_in_place(file_in_place& old, const char* mesh, std::size_t size) noexcept;

}  // namespace platform
