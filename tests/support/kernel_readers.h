#pragma once

// The line kernels one by one, for the tests and the sweep that hold each to
// the general way; the tool itself reaches them only through a pass. Header
// only, so that the sweep, built without the tests, can take it too.

#include "kernels/dispatch.h"
#include "kernels/line_kernel.h"
#include "mesh/mesh_types.h"

namespace test_support {

// One kernel's line readers. Each is handed a line from its start and the
// furthest its line feed can stand, with the bytes that the line source
// keeps readable around it (read_margins.h). When the line is in the
// kernel's form it stores the line's values and returns where reading
// stopped, no later than the line feed; otherwise it returns nullptr and
// stores nothing.
struct line_readers {
    const char* (*vertex_line)(const char* first, const char* last, mesh::vertex& out) noexcept;
    const char* (*face_line)(const char* first, const char* last, mesh::face& out) noexcept;
};

template <class Lines>
inline constexpr line_readers readers_for{Lines::vertex_line, Lines::face_line};

// The same without the portable reader that takes the lines a vector
// kernel's own forms do not.
template <class Lines>
inline constexpr line_readers own_readers_for{Lines::own_vertex_line, Lines::own_face_line};

// For every kernel but `general`, which has no shortcut; the kernel must run here.
inline const line_readers& readers_of(mesh::line_kernel kernel) noexcept {
    return mesh::with_line_kernel(
        kernel, [](auto lines) -> const line_readers& { return readers_for<decltype(lines)>; });
}

inline const line_readers& own_readers_of(mesh::line_kernel kernel) noexcept {
    return mesh::with_line_kernel(
        kernel, [](auto lines) -> const line_readers& { return own_readers_for<decltype(lines)>; });
}

}  // namespace test_support
