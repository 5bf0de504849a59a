// The pass for every processor, and for the general way alone: no target of
// its own, the kernel taken in whole.

#include "kernels/pass_loop.h"
#include "kernels/portable.h"

namespace mesh {

MESH_CONVERT_FLATTEN pass_outcome pass_general(listing_reader& listing, mesh_writer& writer,
                                               pass_report& report) noexcept {
    return pass_with<general_lines>(listing, writer, report);
}

MESH_CONVERT_FLATTEN pass_outcome pass_portable(listing_reader& listing, mesh_writer& writer,
                                                pass_report& report) noexcept {
    return pass_with<portable_lines>(listing, writer, report);
}

}  // namespace mesh
