/*
 * Turns a kernel chosen at run time into a reference to that line type's constant pair of function
 * pointers, which lives for the whole program.
 */
#include "kernels/testing.h"

#include "kernels/dispatch.h"

namespace mesh::testing {

namespace {

template <class Lines>
constexpr line_readers readers{Lines::vertex_line, Lines::face_line};

template <class Lines>
constexpr line_readers own_readers{Lines::own_vertex_line, Lines::own_face_line};

}  // namespace

const line_readers& readers_of(line_kernel kernel) noexcept {
    // The lambda's return type is spelled out because a deduced one would copy the table, leaving
    // a dangling reference.
    return with_line_kernel(
        kernel, [](auto lines) -> const line_readers& { return readers<decltype(lines)>; });
}

const line_readers& own_readers_of(line_kernel kernel) noexcept {
    return with_line_kernel(
        kernel, [](auto lines) -> const line_readers& { return own_readers<decltype(lines)>; });
}

}  // namespace mesh::testing
