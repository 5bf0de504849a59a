#include "system/replacement.h"

#include "base/malloc_memory.h"

#include <chrono>
#include <thread>

namespace platform {

replacement_road road_for(const output_facts& output) noexcept {
    if (!output.exists) return replacement_road::rename;
    // A rename over the name alone would leave the other names with the old
    // mesh, turn a link the system hides into a file, or drop an owner, a
    // mode, an access list or an attribute that the open would have kept.
    const bool rename_keeps_all = output.place_known && output.temporary_beside &&
                                  output.everything_kept && output.links_shown &&
                                  output.hard_links == 1;
    return rename_keeps_all ? replacement_road::rename : replacement_road::copy_in_place;
}

bool copy_after_failed_rename(const output_facts& output) noexcept {
    return output.exists;
}

namespace {

// Another run's copy takes milliseconds; a viewer's lock may never go, and
// the run must not hang on it.
constexpr auto lock_wait = std::chrono::seconds(4);
constexpr auto lock_pause = std::chrono::milliseconds(20);

std::error_code take_lock(file_in_place& old) noexcept {
    const auto give_up = std::chrono::steady_clock::now() + lock_wait;
    for (;;) {
        const lock_attempt attempt = old.try_lock();
        if (!attempt.busy || std::chrono::steady_clock::now() >= give_up) return attempt.failure;
        std::this_thread::sleep_for(lock_pause);
    }
}

}  // namespace

copy_result copy_in_place(file_in_place& old, const char* mesh, std::size_t size) noexcept {
    if (const auto failure = take_lock(old)) return {failure};
    struct unlock_at_end {
        file_in_place& file;
        ~unlock_at_end() { file.unlock(); }
    } const unlock{old};

    // Read only under the lock: another run may have just changed its length.
    std::uint64_t old_size = 0;
    if (const auto failure = old.size(old_size)) return {failure};
    // All that a mesh can overwrite; a longer file's tail is cut only by the
    // last steps, and is lost only if the final sync then fails.
    const std::uint64_t kept = old_size < largest_mesh_bytes ? old_size : largest_mesh_bytes;
    const malloc_array<char> saved(static_cast<std::size_t>(kept));
    if (!saved) return {std::make_error_code(std::errc::not_enough_memory)};
    if (const auto failure = old.read_at(0, saved.get(), static_cast<std::size_t>(kept)))
        return {failure};

    std::error_code failure;
    if (size > old_size) failure = old.reserve(size);
    if (!failure) failure = old.write_at(0, mesh, size);
    // The new bytes are made durable before the old tail is cut.
    if (!failure) failure = old.sync();
    bool tail_cut = false;
    if (!failure && size < old_size) {
        failure = old.set_size(size);
        tail_cut = !failure && kept < old_size;
    }
    if (!failure) failure = old.sync();
    if (!failure) return {};

    // Put the old bytes back; nothing of the new mesh may stay.
    bool restored = !old.write_at(0, saved.get(), static_cast<std::size_t>(kept));
    restored = !old.set_size(old_size) && restored;
    old.sync();
    return {failure, !restored || tail_cut};
}

}  // namespace platform
