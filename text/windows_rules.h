#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// Windows's rules for names and console windows, kept apart from the calls
// that use them so that they can be tested on any host.

// Whether a path's last component is one that Windows keeps for a device:
// CON, PRN, AUX, NUL, COM1-9 or LPT1-9, in any case, with any extension.
// `\` and `/` both separate components.
bool is_device_name(std::u16string_view path) noexcept;

// Whether a full path in the device namespace (`\\.\`) names a device
// itself (`\\.\COM1`, `\\.\PhysicalDrive0`) rather than a file on one
// (`\\.\C:\meshes\cube.x`, `\\.\Volume{...}\cube.x`). Any other path is none.
bool is_device_path(std::u16string_view full) noexcept;

// The extended-length (`\\?\`) form of a full path as GetFullPathNameW
// gives it, which the file calls take past 260 characters: `C:\a` becomes
// `\\?\C:\a`, `\\server\share\a` becomes `\\?\UNC\server\share\a`, and a path
// already in a `\\?\` or `\\.\` form is kept. Returns the units written, or
// `no_room` (utf.h) when `to` is too small.
std::size_t extended_length_path(std::u16string_view full, char16_t* to,
                                 std::size_t capacity) noexcept;

// A path as a user reads it: the extended-length form undone, so that
// `\\?\C:\a` shows as `C:\a` and `\\?\UNC\server\a` as `\\server\a`.
std::u16string_view shown_path(std::u16string_view extended, char16_t* buffer,
                               std::size_t capacity) noexcept;

// A console window that the tool alone uses was opened for it (by a double
// click in Explorer) and closes the moment it exits: only then does it wait
// for Enter before ending. A console with no window of its own (Wine's in a
// terminal) is the terminal that started the tool, and stays.
constexpr bool holds_window_open(unsigned console_processes, bool input_is_console,
                                 bool console_has_window) noexcept {
    return console_processes == 1 && input_is_console && console_has_window;
}

}  // namespace text
