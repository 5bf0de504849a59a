#pragma once

// The POSIX calls the output and the listing are made of, each with the
// rule it keeps, for the units of this folder alone.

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

long long read_some(int fd, char* into, std::size_t size) noexcept;
std::error_code write_all(int fd, const char* bytes, std::size_t size, off_t at = -1) noexcept;

// Some file systems cannot sync a file or a folder at all; that alone is no
// reason to fail.
std::error_code sync(int fd) noexcept;

bool same_file(const struct stat& a, const struct stat& b) noexcept;

// Splits `path` into its open folder and its last name.
std::error_code open_entry(const char* path, std::size_t size, folder_entry& entry) noexcept;

// Where the file open as `fd` stands, found from the open file itself so
// that every link, bind mount and `..` on the way is as the system resolved
// it. False where the system cannot tell, or the name no longer leads there;
// a look that fails sets `failure`.
bool find_entry(int fd, const struct stat& info, folder_entry& entry,
                std::error_code& failure) noexcept;

std::uint64_t temporary_seed() noexcept;

// An append-only or immutable folder takes new names but never lets one go:
// a named temporary there could be neither renamed nor removed.
bool keeps_every_name(int folder) noexcept;

// A file with no name in `folder`, made as an open would make it there
// (owner, group, mode after the umask or the folder's default access list),
// and seen by nobody until it is linked in: -1 where the system has none.
int open_unnamed(int folder) noexcept;

// Gives an unnamed file the name `name` in `folder`; the errno where refused.
int link_unnamed(int fd, int folder, const char* name) noexcept;

// Whether a mode cannot be set for a reason that says only that the file
// system keeps none (FAT through FUSE answers ENOSYS; others ENOTSUP or EPERM).
bool keeps_no_modes(int error) noexcept;

// A folder opened only as a place cannot be synced itself; the file system
// that holds it can, through a file on it.
std::error_code sync_folder(int folder, int file_beside) noexcept;

}  // namespace platform::posix
