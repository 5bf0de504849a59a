#pragma once

// What every vector kernel's line type shares, written once: a line out of
// the kernel's own forms goes to the portable reader, which all kernels
// share, so that they take the same forms. `Own` gives the kernel's own
// readers, own_vertex_line() and own_face_line(), and for a run its face
// shapes (see avx2_face_shape).

#include "kernels/line_form.h"
#include "kernels/portable.h"
#include "mesh/mesh_types.h"

namespace mesh {

template <class Own>
struct vector_lines {
    template <class>
    static constexpr bool reads_in_runs = true;  // see pass_loop.h
    static constexpr unsigned face_shape_slots = line_form::face_shape_slots;

    static const char* vertex_line(const char* first, const char* last, vertex& out) noexcept {
        if (const char* end = Own::own_vertex_line(first, last, out)) return end;
        return portable_lines::vertex_line(first, last, out);
    }
    static const char* face_line(const char* first, const char* last, face& out) noexcept {
        if (const char* end = Own::own_face_line(first, last, out)) return end;
        return portable_lines::face_line(first, last, out);
    }
};

}  // namespace mesh
