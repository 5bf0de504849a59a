// The pass for every processor: no target of its own, the kernel taken in
// whole.

#include "kernels/pass_loop.h"
#include "kernels/portable/portable.h"

namespace kernels {

// The portable kernel keeps no shapes and finds no line feeds ahead: each
// line of a run starts where the line before ended.
static_assert(mesh::line_type<portable_lines>);
static_assert(!mesh::shape_keeping_line_type<portable_lines> &&
              !mesh::line_feed_finding_line_type<portable_lines>);

MESH_CONVERT_FLATTEN pass_outcome pass_portable(mesh::listing_reader& listing,
                                                mesh::mesh_writer& writer,
                                                pass_report& report) noexcept {
    return pass_with<portable_lines>(listing, writer, report);
}

}  // namespace kernels
