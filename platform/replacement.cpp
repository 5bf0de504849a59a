#include "platform/replacement.h"

namespace platform {

replacement_road road_for(const output_facts& output) noexcept {
    if (!output.exists) return replacement_road::rename;
    // A rename over the name alone would leave the other names with the old
    // mesh, turn a link the system hides into a file, or drop an owner, a
    // mode, an access list or an attribute that the open would have kept.
    const bool rename_keeps_all = output.place_known && output.temporary_beside &&
                                  output.everything_kept && output.links_shown &&
                                  output.hard_links == 1;
    return rename_keeps_all ? replacement_road::rename : replacement_road::copy_in_place;
}

bool copy_after_failed_rename(const output_facts& output) noexcept {
    return output.exists;
}

}  // namespace platform
