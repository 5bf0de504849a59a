#pragma once

// The state of an output on Windows, in parts that two units own:
// old_output.cpp owns the old output and the handle on it, temporary.cpp
// owns the temporary beside it, the output's folder and the replacement.
// For this folder alone.

#include <cstdint>
#include <system_error>

#include "system/copy_in_place.h"
#include "system/old_file_in_place.h"
#include "system/windows/calls.h"

namespace platform::windows {

// The temporary beside the output.
struct temporary_file {
    wide_path path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool there = false;  // a file stands at its name
    std::uint64_t written = 0;
    wide_path backup;  // where ReplaceFileW moves the old file for a moment
    // The old mesh and the new one stand under the backup's and the
    // temporary's names, where neither could be moved back.
    bool moved_aside = false;

    void close() noexcept;
};

// The output's folder, opened once its place is known, so that a folder
// that another program moves or swaps for a link during the run is told
// from the one the run began in: the mesh never goes where such a link
// leads, and nothing is removed there.
struct output_folder {
    HANDLE handle = INVALID_HANDLE_VALUE;
    file_identity identity{};
};

// Reads and writes at a place in a file, whole or failing.
std::error_code read_exactly(HANDLE file, std::uint64_t at, char* into, std::size_t size) noexcept;
std::error_code write_exactly(HANDLE file, std::uint64_t at, const char* bytes,
                              std::size_t size) noexcept;

// Opens an old output for writing as the create-or-truncate open would,
// without truncating it: nullptr with ERROR_FILE_NOT_FOUND where there is
// none. It is opened for reading too where the user may, so that a copy in
// place can keep the bytes it overwrites (`readable`).
HANDLE open_as_judged(const wchar_t* target, bool& readable) noexcept;

// The temporary, read back for a copy in place.
class temporary_read_back final : public positioned_reader {
  public:
    explicit temporary_read_back(const temporary_file& temporary) noexcept
        : temporary_(temporary) {}
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        return read_exactly(temporary_.handle, at, into, size);
    }
    std::error_code sync() noexcept override {
        return FlushFileBuffers(temporary_.handle) ? std::error_code() : last_error();
    }

  private:
    const temporary_file& temporary_;
};

}  // namespace platform::windows

namespace platform {

// The old output: the file at the end of any links, and the handle on it.
struct old_output {
    windows::wide_path path;
    HANDLE handle = INVALID_HANDLE_VALUE;  // open for writing
    bool readable = false;                 // and for reading
    BY_HANDLE_FILE_INFORMATION info{};

    void close() noexcept;
};

struct output_state : base::malloc_allocated {
    old_output old;
    windows::temporary_file temporary;
    windows::output_folder folder;
    std::uint64_t seed = 0;  // of the temporary's and the backup's names
    windows::wide_path scratch;
    windows::temporary_read_back reader{temporary};
    old_file_in_place in_place{old};
    // The names moved aside as a user reads them, in UTF-8, whole.
    char old_shown[3 * windows::max_path];
    char new_shown[3 * windows::max_path];
};

// Whether the output's path still leads to the folder the run began in;
// true where that folder could not be opened to tell.
bool folder_unchanged(output_state& s) noexcept;

}  // namespace platform
