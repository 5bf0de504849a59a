#pragma once

// The choice of how a complete mesh replaces the output, from what the
// system has told of it. output_file.cpp follows the choice.

#include <cstdint>

namespace platform {

// How a complete mesh takes the place of the output. A rename is the one
// road on which no failure and no kill can leave a partial mesh, but it
// makes a new file: it is taken only where the new file keeps everything
// an open for writing would have kept. Otherwise the mesh is copied into the
// old file in place, which an open for writing was already judged to allow.
enum class replacement_strategy { rename, copy_in_place };

// What the system has told of the output, gathered before the road is chosen.
struct output_findings {
    bool exists = false;            // an old output was opened for writing
    bool place_known = false;       // its folder and name, found from the open file
    bool temporary_beside = false;  // a temporary could be made, and removed, in that folder
    bool everything_kept = false;   // the temporary took all the old file has
    bool links_shown = true;        // the system tells a link from a file (not so under Wine)
    std::uint64_t hard_links = 1;
};

replacement_strategy choose_replacement(const output_findings& output) noexcept;

// Whether a rename that failed is followed by the copy in place: for an old
// output it is (the open already allowed writing it); a new one has no file
// to copy into, so the failure stands.
bool copy_when_rename_fails(const output_findings& output) noexcept;

}  // namespace platform
