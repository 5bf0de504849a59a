// The pass with the SSE2 kernel, which every x86-64 runs: the baseline
// target, so no attribute is needed.

#include "base/target.h"

#if MESH_CONVERT_X86_64

#include "kernels/pass_loop.h"
#include "kernels/sse2.h"

namespace mesh {

MESH_CONVERT_FLATTEN pass_outcome pass_sse2(listing_reader& listing, mesh_writer& writer,
                                            pass_report& report) noexcept {
    return pass_with<sse2_lines>(listing, writer, report);
}

}  // namespace mesh

#endif
