#pragma once

// What an interruption removes before the process ends as it would have:
// the temporary, while one with a name exists, and an empty file the run
// made at a dangling link's end, while it is still that empty file.

#include <sys/types.h>

#include "system/interruptions.h"
#include "system/posix/calls.h"

namespace platform::posix {

// Names the temporary an interruption must remove, or none; called only
// while interruptions are held, so that it names a file of ours exactly
// while one exists.
void set_interrupted_temporary(const folder_entry* temporary) noexcept;

// The empty file a run made for an output through a dangling link.
struct made_file {
    folder_entry place;
    dev_t device = 0;
    ino_t inode = 0;
};

// Names the made file an interruption must remove if it is still empty and
// still at its place, or none; called only while interruptions are held.
void set_interrupted_made_file(const made_file* made) noexcept;

}  // namespace platform::posix
