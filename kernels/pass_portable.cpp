// The pass for every processor: no target of its own, the kernel taken in
// whole.

#include "kernels/pass_loop.h"
#include "kernels/portable.h"

namespace mesh {

// The portable kernel keeps no shapes and finds no line feeds ahead: each
// line of a run starts where the line before ended.
static_assert(line_type<portable_lines>);
static_assert(!shape_keeping_line_type<portable_lines> &&
              !line_feed_finding_line_type<portable_lines>);

MESH_CONVERT_FLATTEN pass_outcome pass_portable(listing_reader& listing, mesh_writer& writer,
                                                pass_report& report) noexcept {
    return pass_with<portable_lines>(listing, writer, report);
}

}  // namespace mesh
