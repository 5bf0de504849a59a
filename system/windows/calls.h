#pragma once

// The Windows calls that the output and the listing are made of, each with
// the rule it keeps, for the units of this folder alone.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "base/malloc_memory.h"

namespace platform::windows {

inline std::error_code last_error() noexcept {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The longest path the wide calls take, in UTF-16 units.
constexpr std::size_t max_path = 32768;

// Windows allows 255 UTF-16 units in one component.
constexpr std::size_t component_limit = 255;

struct wide_path {
    wchar_t text[max_path];
    std::size_t size = 0;
};

// Two paths' room (malloc_memory.h).
struct path_pair : base::malloc_allocated {
    wide_path first;
    wide_path second;
};

// Turns the name the user gave (UTF-8, relative or not, `\` or `/`) into the
// extended-length full path that the wide calls take past 260 characters,
// in `path`; `scratch` is used on the way. Device names are refused.
std::error_code full_path(std::string_view name, wide_path& path, wide_path& scratch) noexcept;

// What tells a file from every other: the same volume and index is the same
// file under any name.
struct file_identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const file_identity&) const = default;
};

inline file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Whether links look like files here: Wine shows a Unix symbolic link as
// the file it leads to, and a rename over the link would replace the link,
// or worse, the file at its end.
bool links_hidden_by_the_system() noexcept;

// Failures that another program holding the file causes for a moment (a
// virus scanner, an indexer, another run putting its mesh in place).
bool passes_soon(DWORD error) noexcept;

std::uint64_t temporary_seed() noexcept;

std::size_t last_component_start(const wide_path& path) noexcept;

// Whether the last component of `typed`, a full path, reached the file open
// as `file` only because it is the file's short (8.3) name, as `%~sn` in a
// batch file gives it; the file's long path is then in `long_path`.
bool reached_by_short_name(HANDLE file, const wide_path& typed, wide_path& long_path) noexcept;

// Draws a name for a new file beside `beside` into `name`, and creates the
// file; returns INVALID_HANDLE_VALUE where none can be made.
HANDLE create_beside(const wide_path& beside, wide_path& name, std::uint64_t seed,
                     DWORD access) noexcept;

}  // namespace platform::windows
