#pragma once

// The pass, written once over a kernel's line type (mesh/line_type.h) and
// compiled in the unit of each instruction set: pass_portable.cpp,
// pass_ssse3.cpp, pass_avx2.cpp, pass_neon.cpp. Only that unit's target may
// inline its kernel. The pass inlines the line type's readers whole, so that
// no line costs a call.

#include <algorithm>

#include "base/compiler.h"
#include "kernels/listing_pass.h"
#include "kernels/shape_slots.h"
#include "mesh/line_type.h"

namespace kernels {

// Reads a run of lines in the kernel's own form into the writer's block,
// with no call in it (listing_reader::read_run()); returns how many. Reads
// none where the kernel reads such lines faster one by one.
template <class Lines, class T, class Reader>
MESH_CONVERT_HOT_INLINE mesh::count run_into(mesh::listing_reader::cursor& lines, Reader reader,
                                             mesh::mesh_writer::cursor& out,
                                             mesh::count most) noexcept {
    if constexpr (!Lines::template reads_in_runs<T>) {
        return 0;
    } else {
        if (most == 0 || !reader.ready()) return 0;
        // A local copy of the cursor, which the stores through it cannot
        // alias. The run ends where its `most` values end in the block, and
        // the count comes from the bytes written, so that no count is live
        // on every line.
        mesh::mesh_writer::cursor to = out;
        const unsigned char* const stop = mesh::mesh_writer::end_of_run<T>(to, most);
        mesh::listing_reader::read_run<Lines>(lines, reader, [&to, stop](const T& value) {
            mesh::mesh_writer::write_in_room(to, value);
            return to.next != stop;
        });
        const mesh::count done = mesh::mesh_writer::written_between<T>(out, to);
        out = to;
        return done;
    }
}

// Reads the `expected` vertices or faces (T) of the listing into the
// writer, and returns how many were read: fewer where the listing ended.
// Each round reads one line the careful way, which may refill the buffer,
// pass the block on or take the general way; then, where the kernel reads
// in runs, it reads as many lines as the run takes, with no call and no
// check of the block's room per line. The cursors are local copies, which
// the stores of the mesh's bytes cannot alias.
template <class Lines, class T, class Reader>
MESH_CONVERT_HOT_INLINE mesh::count pass_lines(mesh::listing_reader& listing,
                                               mesh::mesh_writer& writer, Reader reader,
                                               mesh::count expected) noexcept {
    auto lines = listing.open_cursor();
    auto out = writer.open_cursor();
    mesh::count i = 0;
    while (i != expected) {
        T value;
        if (!listing.template read_into<Lines>(lines, value)) break;
        writer.write(out, value);
        ++i;
        const mesh::count most =
            std::min(static_cast<mesh::count>(expected - i), mesh::mesh_writer::room_for<T>(out));
        i = static_cast<mesh::count>(i + run_into<Lines, T>(lines, reader, out, most));
    }
    listing.close_cursor(lines);
    writer.close_cursor(out);
    return i;
}

template <mesh::line_type Lines>
MESH_CONVERT_HOT_INLINE pass_outcome pass_with(mesh::listing_reader& listing,
                                               mesh::mesh_writer& writer,
                                               pass_report& report) noexcept {
    const auto ended = [&](listing_part part, mesh::count done, mesh::count expected) noexcept {
        if (listing.read_error()) return pass_outcome{pass_end::read_failed};
        if (listing.is_utf16()) return pass_outcome{pass_end::utf16_text};
        return pass_outcome{pass_end::listing_ended, part, done, expected};
    };
    const kept_shapes<Lines> shapes;

    const auto vertices = listing.read_vertex_count();
    if (!vertices) return ended(listing_part::vertex_count, 0, 0);
    writer.write_count(*vertices);
    report.vertex_count(*vertices);
    const mesh::count vertices_read = pass_lines<Lines, mesh::vertex>(
        listing, writer, shapes.template run_reader<mesh::vertex>(), *vertices);
    if (vertices_read != *vertices) return ended(listing_part::vertices, vertices_read, *vertices);
    if (writer.error()) return {pass_end::write_failed};

    const auto faces = listing.find_face_count();
    if (!faces) return ended(listing_part::face_count, 0, 0);
    writer.write_count(*faces);
    report.face_count(*faces);
    const mesh::count faces_read = pass_lines<Lines, mesh::face>(
        listing, writer, shapes.template run_reader<mesh::face>(), *faces);
    if (faces_read != *faces) return ended(listing_part::faces, faces_read, *faces);
    return {writer.error() ? pass_end::write_failed : pass_end::complete};
}

// Each instruction set's pass, in its own unit.
pass_outcome pass_portable(mesh::listing_reader&, mesh::mesh_writer&, pass_report&) noexcept;
pass_outcome pass_ssse3(mesh::listing_reader&, mesh::mesh_writer&, pass_report&) noexcept;
pass_outcome pass_avx2(mesh::listing_reader&, mesh::mesh_writer&, pass_report&) noexcept;
pass_outcome pass_neon(mesh::listing_reader&, mesh::mesh_writer&, pass_report&) noexcept;

}  // namespace kernels
