// The pass with the AVX2 kernel, compiled for AVX2 with BMI1 and BMI2 so
// that the kernel is inlined whole; it is called only where the processor
// has them (best_line_kernel()).

#include "base/target.h"

#if MESH_CONVERT_X86_64

#include "kernels/pass_loop.h"
#include "kernels/x86/avx2.h"

namespace kernels {

static_assert(mesh::shape_keeping_line_type<avx2_lines> &&
              mesh::line_feed_finding_line_type<avx2_lines>);
static_assert(avx2::vector_primitives<avx2::primitive_types>);

MESH_CONVERT_AVX2 MESH_CONVERT_FLATTEN pass_outcome pass_avx2(mesh::listing_reader& listing,
                                                              mesh::mesh_writer& writer,
                                                              pass_report& report) noexcept {
    return pass_with<avx2_lines>(listing, writer, report);
}

}  // namespace kernels

#endif
