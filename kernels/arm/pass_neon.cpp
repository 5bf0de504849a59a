// The pass with the NEON kernel, which every ARM64 runs: the baseline
// target, so no attribute is needed.

#include "base/target.h"

#if MESH_CONVERT_AARCH64

#include "kernels/arm/neon.h"
#include "kernels/pass_loop.h"

namespace kernels {

static_assert(mesh::shape_keeping_line_type<neon_lines> &&
              mesh::line_feed_finding_line_type<neon_lines>);
static_assert(neon::vector_primitives<neon::primitive_types>);

MESH_CONVERT_FLATTEN pass_outcome pass_neon(mesh::listing_reader& listing,
                                            mesh::mesh_writer& writer,
                                            pass_report& report) noexcept {
    return pass_with<neon_lines>(listing, writer, report);
}

}  // namespace kernels

#endif
