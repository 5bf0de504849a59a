#include "system/copy_in_place.h"

#include <cstring>

#include "base/malloc_memory.h"
#include "system/interruptions.h"

namespace platform {

namespace {

std::error_code take_lock(file_in_place& old, const patience& lock_wait) noexcept {
    lock_attempt attempt;
    wait_while(lock_wait, [&] {
        attempt = old.try_lock();
        return attempt.busy;
    });
    return attempt.failure;
}

// Whether the old file is `size` bytes long and its first `kept` bytes are
// `saved` again; a file that cannot be read counts as changed. The bytes are
// compared a piece at a time, so that telling needs no memory.
bool has_old_bytes(file_in_place& old, const char* saved, std::uint64_t kept,
                   std::uint64_t size) noexcept {
    std::uint64_t now = 0;
    if (old.size(now) || now != size) return false;
    char there[4 * 1024];
    for (std::uint64_t at = 0; at < kept; at += sizeof there) {
        const auto n =
            static_cast<std::size_t>(kept - at < sizeof there ? kept - at : sizeof there);
        if (old.read_at(at, there, n) || std::memcmp(there, saved + at, n) != 0) return false;
    }
    return true;
}

}  // namespace

copy_result copy_in_place(file_in_place& old, const char* mesh, std::size_t size,
                          const patience& lock_wait) noexcept {
    if (const auto failure = take_lock(old, lock_wait)) return {failure};
    struct unlock_at_end {
        file_in_place& file;
        ~unlock_at_end() { file.unlock(); }
    } const unlock{old};

    // Another run's rename may have put this file aside during the wait;
    // the mesh would then go into a file that no name leads to.
    bool there = false;
    if (const auto failure = old.still_at_its_name(there)) return {failure};
    if (!there) return {{}, false, true};

    // The size is read only under the lock: another run may have just changed it.
    std::uint64_t old_size = 0;
    if (const auto failure = old.size(old_size)) return {failure};
    // Everything that a mesh can overwrite is saved. A longer file's tail is
    // cut only by the last steps, and is lost only if the final sync fails.
    const std::uint64_t kept = old_size < largest_mesh_bytes ? old_size : largest_mesh_bytes;
    const base::malloc_array<char> saved(static_cast<std::size_t>(kept));
    if (!saved) return {std::make_error_code(std::errc::not_enough_memory)};
    if (const auto failure = old.read_at(0, saved.get(), static_cast<std::size_t>(kept)))
        return {failure};

    // From the first change on (taking room may grow the file), only a kill
    // can leave the two meshes mixed.
    const interruptions_held held;
    if (const auto failure = old.make_room(size, old_size)) {
        // Where taking the room grew the file, the file is cut back.
        if (!has_old_bytes(old, saved.get(), kept, old_size)) old.set_size(old_size);
        return {failure, !has_old_bytes(old, saved.get(), kept, old_size)};
    }
    std::error_code failure = old.write_at(0, mesh, size);
    // The new bytes are made durable before the old tail is cut.
    if (!failure) failure = old.sync();
    bool tail_cut = false;
    if (!failure && size < old_size) {
        failure = old.set_size(size);
        tail_cut = !failure && kept < old_size;
    }
    if (!failure) failure = old.sync();
    if (!failure) {
        // Where another run's rename put the file aside during the copy, with
        // this mesh in it, that run ended first, and this mesh must land at
        // the name too. A failed look leaves the mesh where it is.
        if (!old.still_at_its_name(there) && !there) return {{}, false, true};
        return {};
    }

    // The old bytes go back, unless they are back already (a write that failed
    // at its first byte changed nothing): nothing of the new mesh may stay.
    if (has_old_bytes(old, saved.get(), kept, old_size) && !tail_cut) return {failure};
    old.write_at(0, saved.get(), static_cast<std::size_t>(kept));
    old.set_size(old_size);
    old.sync();
    return {failure, tail_cut || !has_old_bytes(old, saved.get(), kept, old_size)};
}

}  // namespace platform
