#include "system/replacement.h"

namespace platform {

replacement_strategy choose_replacement(const output_findings& output) noexcept {
    if (!output.exists) return replacement_strategy::rename;
    // A rename over the name alone would leave the other names with the old
    // mesh, turn a link the system hides into a file, or drop an owner, a
    // mode, an access list or an attribute that the open would have kept.
    const bool rename_keeps_all = output.place_known && output.temporary_beside &&
                                  output.everything_kept && output.links_shown &&
                                  output.hard_links == 1;
    return rename_keeps_all ? replacement_strategy::rename : replacement_strategy::copy_in_place;
}

bool copy_when_rename_fails(const output_findings& output) noexcept {
    return output.exists;
}

}  // namespace platform
