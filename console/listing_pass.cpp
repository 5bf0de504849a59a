/*
 * Turns a listing into a binary mesh in one forward pass, in the order the output has: vertex
 * count, vertices, face count, faces. The reader's kernel picks an overload, which runs the one
 * shared loop with that kernel's line readers compiled in. A pass that stops midway has already
 * handed the writer part of a mesh, so the caller must go by the returned pass_end before keeping
 * the output.
 */
#include "console/listing_pass.h"

#include <string_view>

#include "console/fixed_text.h"
#include "mesh/line_kernels.h"
#include "platform/compiler.h"
#include "platform/console.h"

namespace console {

namespace {

// Sorts out why a read gave nothing. A read error or UTF-16 text is ruled out first and returned
// without a console line; otherwise the listing ran out and `where` is written.
pass_end listing_ended(const mesh::listing_reader& listing, platform::byte_sink& console,
                       const fixed_text& where) noexcept {
    if (listing.read_error()) return pass_end::read_failed;
    if (listing.is_utf16()) return pass_end::utf16_text;
    platform::write_line(console, where.text());
    return pass_end::listing_ended;
}

// The pass, written once and compiled for each line kernel.
template <class Lines>
pass_end convert_with(mesh::listing_reader& listing, mesh::mesh_writer& mesh,
                      platform::byte_sink& console) noexcept {
    constexpr std::string_view ends_early = "Listing ends early: ";

    const auto vertex_count = listing.read_vertex_count();
    if (!vertex_count)
        return listing_ended(listing, console, fixed_text() << ends_early << "no vertex count");
    mesh.write_count(*vertex_count);
    platform::write_line(console, (fixed_text() << *vertex_count << " verticies").text());

    // `i` is the number of vertices already handed to the writer: if the fourth of 8 cannot be
    // read, the line says "3 of 8 vertices".
    for (mesh::count i = 0; i != *vertex_count; ++i) {
        mesh::vertex v;
        if (!listing.template read_vertex_into<Lines>(v)) {
            return listing_ended(listing, console,
                                 fixed_text()
                                     << ends_early << i << " of " << *vertex_count << " vertices");
        }
        mesh.write_vertex(v);
    }
    // Checked once after the loop, not per vertex, and before the face count is sought, so a
    // failed write is returned ahead of a missing face count.
    if (mesh.error()) return pass_end::write_failed;

    const auto face_count = listing.find_face_count();
    if (!face_count)
        return listing_ended(listing, console, fixed_text() << ends_early << "no face count");
    mesh.write_count(*face_count);
    platform::write_line(console, (fixed_text() << *face_count << " polygons").text());

    for (mesh::count i = 0; i != *face_count; ++i) {
        mesh::face f;
        if (!listing.template read_face_into<Lines>(f)) {
            return listing_ended(listing, console,
                                 fixed_text()
                                     << ends_early << i << " of " << *face_count << " faces");
        }
        mesh.write_face(f);
    }
    return mesh.error() ? pass_end::write_failed : pass_end::complete;
}

// Each kernel's pass takes everything it calls inline, the kernel too;
// only code compiled for AVX2 may take in the AVX2 kernel.
template <class Lines>
MESH_CONVERT_FLATTEN pass_end convert_as(Lines, mesh::listing_reader& listing,
                                         mesh::mesh_writer& mesh,
                                         platform::byte_sink& console) noexcept {
    return convert_with<Lines>(listing, mesh, console);
}

#if MESH_CONVERT_X86_64
// Being no template, this overload wins over the one above for `avx2_lines`, which keeps the AVX2
// kernel out of code compiled without that target.
MESH_CONVERT_AVX2 MESH_CONVERT_FLATTEN pass_end convert_as(mesh::avx2_lines,
                                                           mesh::listing_reader& listing,
                                                           mesh::mesh_writer& mesh,
                                                           platform::byte_sink& console) noexcept {
    return convert_with<mesh::avx2_lines>(listing, mesh, console);
}
#endif

}  // namespace

pass_end convert_listing(mesh::listing_reader& listing, mesh::mesh_writer& mesh,
                         platform::byte_sink& console) noexcept {
    return mesh::with_line_kernel(
        listing.kernel(), [&](auto lines) { return convert_as(lines, listing, mesh, console); });
}

}  // namespace console
