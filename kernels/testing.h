#pragma once

// The kernels one by one, for the tests, the fuzzer and the sweep that hold
// each to the general way; the tool itself reaches them only through a pass.

#include "kernels/line_kernel.h"
#include "mesh/mesh_types.h"

namespace mesh::testing {

// One kernel's line readers. Each is handed a line from its start and the
// furthest its line feed can stand, with 64 bytes readable past that and 16
// before the start. When the line is in the kernel's form it stores the
// line's values and returns where reading stopped, no later than the line
// feed; otherwise it returns nullptr and stores nothing.
struct line_readers {
    const char* (*vertex_line)(const char* first, const char* last, vertex& out) noexcept;
    const char* (*face_line)(const char* first, const char* last, face& out) noexcept;
};

// For every kernel but `general`, which has no shortcut; the kernel must run here.
const line_readers& readers_of(line_kernel kernel) noexcept;

// The same without the portable reader that takes the lines a vector
// kernel's own forms do not.
const line_readers& own_readers_of(line_kernel kernel) noexcept;

}  // namespace mesh::testing
