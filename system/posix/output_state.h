#pragma once

// The state of an output on POSIX, in two parts that two units own:
// old_output.cpp owns the old output and the handles on it, temporary.cpp
// owns the temporary beside it and the rename. For this folder alone.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <system_error>

#include "base/malloc_memory.h"
#include "system/copy_in_place.h"
#include "system/old_file_in_place.h"
#include "system/posix/calls.h"
#include "system/posix/signals.h"

namespace platform::posix {

// What the judged opens of one output have seen, from look to look.
struct judged_looks {
    struct stat made_here {};  // the empty file a judged open made, where one did
    bool made_any = false;
};

// The temporary beside the output.
struct temporary_file {
    folder_entry entry;  // the temporary's name, once it has one
    int fd = -1;
    bool named = false;  // an unnamed temporary (O_TMPFILE) leaves nothing behind a kill
    std::uint64_t written = 0;
    // A new output's temporary is made as an open would make the output,
    // then kept private until it is complete.
    mode_t made_mode = 0;
    bool made_private = false;
};

// The temporary, read back for a copy in place.
class temporary_read_back final : public positioned_reader {
  public:
    explicit temporary_read_back(const temporary_file& temporary) noexcept
        : temporary_(temporary) {}
    ~temporary_read_back() { forget(); }
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override;
    std::error_code sync() noexcept override;
    std::error_code read_afresh() noexcept override;
    void forget() noexcept;

  private:
    const temporary_file& temporary_;
    int own_ = -1;  // the reader's own descriptor, from read_afresh()
};

}  // namespace platform::posix

namespace platform {

// The old output: the name the user typed, the file it leads to and the
// handles on that file.
struct old_output {
    posix::path_name path;           // as the user named it
    posix::folder_entry target;      // the file replaced, in the folder the system resolved
    int writer = -1;                 // open for writing
    int reader = -1;                 // open for reading, to keep what a copy in place overwrites
    std::error_code reader_failure;  // why there is no reader
    struct stat info {};
    // Set where the old output is an empty file that this run made: through
    // a dangling link, or by the judging open where the old file went away
    // meanwhile. The file is removed again unless the mesh takes its place.
    bool made_by_run = false;
    posix::made_file made;  // what an interruption removes while the file is still empty
    posix::judged_looks looks;

    void close() noexcept;
};

struct output_state : base::malloc_allocated {
    old_output old;
    posix::temporary_file temporary;
    std::uint64_t seed = 0;  // of the temporary's names
    posix::temporary_read_back reader{temporary};
    old_file_in_place in_place{old};
};

// Closes the old output's handles and its folder, and removes the empty
// file this run made at its name, if it is still there and still empty.
void close_old_output(output_state& s) noexcept;

}  // namespace platform
