#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>

namespace platform {

// The system's own words for `error`, without a line end, written into
// `buffer` without allocating: failures are reported when memory may be out.
std::string_view error_text(std::error_code error, char* buffer, std::size_t size) noexcept;

// What an output or listing that is something other than a file (a FIFO, a
// device, a socket) is refused with.
std::error_code not_a_regular_file() noexcept;

// What an output that is the listing being read is refused with.
std::error_code is_the_listing() noexcept;

// What an output that is the run's own standard output is refused with:
// the messages would be written into the mesh.
std::error_code is_standard_output() noexcept;

// What an output name is refused with that reaches an existing file only as
// that file's short (8.3) name (Windows): writing it would replace another mesh.
std::error_code is_another_files_short_name() noexcept;

// What a mesh is refused with whose output folder another program moved or
// swapped for a link while the run went on (Windows, where the place is
// otherwise found again by its path): it would land where the link leads.
std::error_code folder_moved() noexcept;

}  // namespace platform
