#include "system/replacement.h"

#include <cstring>

#include "base/malloc_memory.h"
#include "system/interruptions.h"

namespace platform {

replacement_strategy choose_replacement(const output_findings& output) noexcept {
    if (!output.exists) return replacement_strategy::rename;
    // A rename over the name alone would leave the other names with the old
    // mesh, turn a link the system hides into a file, or drop an owner, a
    // mode, an access list or an attribute that the open would have kept.
    const bool rename_keeps_all = output.place_known && output.temporary_beside &&
                                  output.everything_kept && output.links_shown &&
                                  output.hard_links == 1;
    return rename_keeps_all ? replacement_strategy::rename : replacement_strategy::copy_in_place;
}

bool copy_when_rename_fails(const output_findings& output) noexcept {
    return output.exists;
}

namespace {

std::error_code take_lock(file_in_place& old, const patience& lock_wait) noexcept {
    lock_attempt attempt;
    wait_while(lock_wait, [&] {
        attempt = old.try_lock();
        return attempt.busy;
    });
    return attempt.failure;
}

// Whether the old file holds exactly `saved` again, its first `kept` bytes
// of `size`; a file that cannot even be read counts as changed. Compared a
// piece at a time, so that a failure needs no memory to tell.
bool holds(file_in_place& old, const char* saved, std::uint64_t kept, std::uint64_t size) noexcept {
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

    // Another run's rename may have put this file aside while we waited:
    // its mesh would go into a file that no name leads to.
    bool there = false;
    if (const auto failure = old.still_at_its_name(there)) return {failure};
    if (!there) return {{}, false, true};

    // Read only under the lock: another run may have just changed its length.
    std::uint64_t old_size = 0;
    if (const auto failure = old.size(old_size)) return {failure};
    // All that a mesh can overwrite; a longer file's tail is cut only by the
    // last steps, and is lost only if the final sync then fails.
    const std::uint64_t kept = old_size < largest_mesh_bytes ? old_size : largest_mesh_bytes;
    const base::malloc_array<char> saved(static_cast<std::size_t>(kept));
    if (!saved) return {std::make_error_code(std::errc::not_enough_memory)};
    if (const auto failure = old.read_at(0, saved.get(), static_cast<std::size_t>(kept)))
        return {failure};

    // From the first change (the room taken may grow the file), nothing but
    // a kill may leave the two meshes mixed.
    const interruptions_held held;
    if (const auto failure = old.make_room(size, old_size)) {
        // Where the room was taken by growing the file, it is given back.
        if (!holds(old, saved.get(), kept, old_size)) old.set_size(old_size);
        return {failure, !holds(old, saved.get(), kept, old_size)};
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
        // A rename by another run while this copy went on put the file aside
        // with this mesh in it: that run ended first, and this one must land
        // at the name too. A look that fails leaves the mesh where it is.
        if (!old.still_at_its_name(there) && !there) return {{}, false, true};
        return {};
    }

    // Put the old bytes back, where they are not back already (a write that
    // failed at its first byte changed nothing); nothing of the new mesh may stay.
    if (holds(old, saved.get(), kept, old_size) && !tail_cut) return {failure};
    old.write_at(0, saved.get(), static_cast<std::size_t>(kept));
    old.set_size(old_size);
    old.sync();
    return {failure, tail_cut || !holds(old, saved.get(), kept, old_size)};
}

void mesh_checksum::mix(const char* block) noexcept {
    // Four lanes, so that the multiplications do not wait on one another.
    for (std::size_t lane = 0; lane != 4; ++lane) {
        std::uint64_t word;
        std::memcpy(&word, block + 8 * lane, sizeof word);
        const std::uint64_t h = lanes_[lane] ^ word;
        lanes_[lane] = ((h << 29) | (h >> 35)) * 0x9E3779B97F4A7C15ull;
    }
}

void mesh_checksum::add(const char* bytes, std::size_t size) noexcept {
    size_ += size;
    if (pending_size_ != 0) {
        const std::size_t taken = size < 32 - pending_size_ ? size : 32 - pending_size_;
        std::memcpy(pending_ + pending_size_, bytes, taken);
        pending_size_ += taken;
        bytes += taken;
        size -= taken;
        if (pending_size_ != 32) return;
        mix(pending_);
        pending_size_ = 0;
    }
    for (; size >= 32; bytes += 32, size -= 32)
        mix(bytes);
    std::memcpy(pending_, bytes, size);
    pending_size_ = size;
}

std::uint64_t mesh_checksum::value() const noexcept {
    mesh_checksum last = *this;
    std::memset(last.pending_ + pending_size_, 0, 32 - pending_size_);
    last.mix(last.pending_);
    return last.lanes_[0] ^ (last.lanes_[1] * 3) ^ (last.lanes_[2] * 5) ^ (last.lanes_[3] * 7) ^
           size_;
}

std::error_code read_back(positioned_reader& temporary, std::uint64_t size, std::uint64_t written,
                          mesh_in_memory& memory) noexcept {
    for (int attempt = 0; attempt != 2; ++attempt) {
        if (attempt != 0) {
            memory.clear();
            if (const auto failure = temporary.read_afresh()) return failure;
        }
        // Read straight into memory: a block on the stack would not fit a
        // small stack limit.
        char* const into = memory.extend(static_cast<std::size_t>(size));
        if (into == nullptr) return std::make_error_code(std::errc::not_enough_memory);
        if (const auto failure = temporary.read_at(0, into, static_cast<std::size_t>(size)))
            return failure;
        mesh_checksum read;
        read.add(into, static_cast<std::size_t>(size));
        if (read.value() == written) return {};
    }
    return std::make_error_code(std::errc::io_error);
}

}  // namespace platform
