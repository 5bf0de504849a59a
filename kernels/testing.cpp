#include "kernels/testing.h"

#include "kernels/dispatch.h"

namespace mesh::testing {

namespace {

template <class Lines>
constexpr line_readers readers{Lines::vertex_line, Lines::face_line};

}  // namespace

const line_readers& readers_of(line_kernel kernel) noexcept {
    return with_line_kernel(
        kernel, [](auto lines) -> const line_readers& { return readers<decltype(lines)>; });
}

}  // namespace mesh::testing
