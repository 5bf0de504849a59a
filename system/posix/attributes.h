#pragma once

// What of an old output a temporary must be given before a rename may put it
// in the old one's place.

#include <sys/stat.h>

namespace platform::posix {

// Gives the temporary all that the old output has that an open would keep:
// the permission bits (never set-user-ID, set-group-ID or sticky, which a
// write clears), the access list and attributes, and the owner and group,
// last, since only the owner may set the rest. False where any is refused.
bool give_old_attributes(int temporary, int old_file, const struct stat& old) noexcept;

}  // namespace platform::posix
