#pragma once

// The POSIX calls that the output and the listing are made of, each with
// the rule it keeps, for the units of this folder alone.

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace platform::posix {

inline std::error_code last_error() noexcept {
    return {errno, std::generic_category()};
}

// A name as the system takes it: NUL-terminated, no longer than it allows.
struct path_name {
    char text[PATH_MAX];
    std::size_t size = 0;

    // A name holding a NUL would be cut short there and name another file.
    std::error_code assign(std::string_view name) noexcept {
        if (name.find('\0') != std::string_view::npos) {
            return std::make_error_code(std::errc::invalid_argument);
        }
        if (name.size() >= sizeof text) return std::make_error_code(std::errc::filename_too_long);
        name.copy(text, name.size());
        text[name.size()] = '\0';
        size = name.size();
        return {};
    }
};

constexpr std::size_t name_limit = NAME_MAX;

// A file's name in an open folder: what the temporary and the rename use,
// so that no folder on the way can be swapped between the calls.
struct folder_entry {
    int folder = -1;
    char name[name_limit + 1] = {};
};

// The path through which /proc reaches the file open as `fd` (Linux).
struct open_file_path {
    char text[32];
    explicit open_file_path(int fd) noexcept;
};

long long read_some(int fd, char* into, std::size_t size) noexcept;
std::error_code write_all(int fd, const char* bytes, std::size_t size, off_t at = -1) noexcept;
// Reads exactly `size` bytes from `at`, or fails: a file that ends before
// them has changed under the run.
std::error_code read_exactly(int fd, std::uint64_t at, char* into, std::size_t size) noexcept;

// Syncs the file. Some file systems cannot sync a file or a folder at all,
// and that alone is no reason to fail.
std::error_code sync(int fd) noexcept;

bool same_file(const struct stat& a, const struct stat& b) noexcept;

// Splits `path` into its open folder and its last name.
std::error_code open_entry(const char* path, std::size_t size, folder_entry& entry) noexcept;

// Finds the folder and name of the file open as `fd`. The place comes from
// the open file itself, so that every link, bind mount and `..` on the way
// is as the system resolved them; where the system cannot tell (no /proc),
// it comes from `typed`, if that is no link. The name is spelled as the
// folder spells it, which on a file system that folds case may differ from
// the typed name. Returns false where the place is unknown or the name no
// longer leads there; a failed look sets `failure`.
bool find_entry(int fd, const struct stat& info, const path_name& typed, folder_entry& entry,
                std::error_code& failure) noexcept;

// The file's count of hard links, asked of the file system itself: a file
// system that caches its last answer (FUSE) may not yet show a link made a
// moment ago.
std::uint64_t hard_links(int fd, const struct stat& info) noexcept;

// Opens with O_NONBLOCK, which fails at once where a lease holds the file,
// and tries again while the lease holder is told to give the file back, for
// as long as a lock is waited for: the wait of a blocking open, but bounded.
int open_past_leases(const char* path, int flags, mode_t mode = 0) noexcept;

// Whether an overwrite of the file needs new room: the file system copies
// on write (btrfs, ZFS, bcachefs), or the file shares its blocks (a reflink).
bool copies_on_write(int fd) noexcept;

// The room free to the user on the file system that holds `fd`.
std::error_code free_room(int fd, std::uint64_t& bytes) noexcept;

std::uint64_t temporary_seed() noexcept;

// An append-only or immutable folder takes new names but never lets one go:
// a named temporary there could be neither renamed nor removed.
bool keeps_every_name(int folder) noexcept;

// Makes a file with no name in `folder`, as an open would make a file there
// (owner, group, mode after the umask or the folder's default access list).
// Nobody sees the file until it is linked in. Returns -1 where the system
// has no such files, or no way to link one in (no /proc).
int open_unnamed(int folder) noexcept;

// Gives an unnamed file the name `name` in `folder`; returns 0, or the errno.
int link_unnamed(int fd, int folder, const char* name) noexcept;

// Whether a failure to set a mode says only that the file system keeps no
// modes (FAT through FUSE answers ENOSYS; others answer ENOTSUP or EPERM).
bool keeps_no_modes(int error) noexcept;

// Syncs a folder. A folder opened only as a place cannot be synced itself,
// so then the file system that holds it is synced, through a file on it.
std::error_code sync_folder(int folder, int file_beside) noexcept;

}  // namespace platform::posix
