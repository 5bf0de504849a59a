/*
 * Picks the compiled pass that belongs to a kernel and hands it the listing, the writer and the
 * report unchanged.
 */
#include "kernels/listing_pass.h"

#include "base/target.h"
#include "kernels/pass_loop.h"

namespace kernels {

pass_outcome convert_listing(mesh::listing_reader& listing, mesh::mesh_writer& writer,
                             pass_report& report) noexcept {
    return convert_listing_with(best_line_kernel(), listing, writer, report);
}

pass_outcome convert_listing_with(line_kernel kernel, mesh::listing_reader& listing,
                                  mesh::mesh_writer& writer, pass_report& report) noexcept {
    // The kernel is checked before the switch, so that a pass is not entered on a processor
    // lacking its instructions.
    switch (runs_here(kernel) ? kernel : line_kernel::portable) {
        case line_kernel::portable:
            break;
#if MESH_CONVERT_X86_64
        case line_kernel::ssse3:
            return pass_ssse3(listing, writer, report);
        case line_kernel::avx2:
            return pass_avx2(listing, writer, report);
#else
        // These passes are not named in a build for another processor; runs_here() has already
        // turned both kernels into portable there.
        case line_kernel::ssse3:
        case line_kernel::avx2:
            break;
#endif
#if MESH_CONVERT_AARCH64
        case line_kernel::neon:
            return pass_neon(listing, writer, report);
#else
        case line_kernel::neon:
            break;
#endif
    }
    return pass_portable(listing, writer, report);
}

}  // namespace kernels
