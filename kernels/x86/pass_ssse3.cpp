// The pass with the SSSE3 kernel, compiled for SSSE3 so that the kernel is
// inlined whole; it is called only where the processor has it
// (runs_here()).

#include "base/target.h"

#if MESH_CONVERT_X86_64

#include "kernels/pass_loop.h"
#include "kernels/x86/ssse3.h"

namespace kernels {

static_assert(mesh::shape_keeping_line_type<ssse3_lines> &&
              mesh::line_feed_finding_line_type<ssse3_lines>);
static_assert(ssse3::vector_primitives<ssse3::primitive_types>);

MESH_CONVERT_SSSE3 MESH_CONVERT_FLATTEN pass_outcome pass_ssse3(mesh::listing_reader& listing,
                                                                mesh::mesh_writer& writer,
                                                                pass_report& report) noexcept {
    return pass_with<ssse3_lines>(listing, writer, report);
}

}  // namespace kernels

#endif
