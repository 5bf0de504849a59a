#pragma once

#include "kernels/line_kernel.h"
#include "mesh/listing_reader.h"
#include "mesh/mesh_types.h"
#include "mesh/mesh_writer.h"

namespace kernels {

// What the pass reports as it goes, at the moment the order of effects asks
// for: each count right after the count has been written, before any vertex
// or face of that list is read. The run turns the reports into console text.
class pass_report {
  public:
    virtual void vertex_count(mesh::count vertices) noexcept = 0;
    virtual void face_count(mesh::count faces) noexcept = 0;

  protected:
    ~pass_report() = default;
};

enum class pass_end {
    complete,       // every count, vertex and face has been handed to the writer
    listing_ended,  // the listing ended short, at `part`
    read_failed,    // the listing could not be read further (listing.read_error())
    utf16_text,     // the listing is UTF-16 text, which it cannot be read as
    write_failed,   // the writer failed (writer.error())
};

enum class listing_part { vertex_count, vertices, face_count, faces };

struct pass_outcome {
    pass_end end = pass_end::complete;
    // Where a listing that ended short ended: in `part`, after `done` of
    // `expected` vertices or faces.
    listing_part part = listing_part::vertex_count;
    mesh::count done = 0;
    mesh::count expected = 0;
};

// Streams a listing into a binary mesh in one pass, each count, vertex and
// face read and written at once, with the loop compiled for the kernel
// chosen once for this processor (best_line_kernel()).
pass_outcome convert_listing(mesh::listing_reader& listing, mesh::mesh_writer& writer,
                             pass_report& report) noexcept;

// The same with `kernel`; one this processor cannot run gives way to the
// portable one. Every kernel makes the same mesh.
pass_outcome convert_listing_with(line_kernel kernel, mesh::listing_reader& listing,
                                  mesh::mesh_writer& writer, pass_report& report) noexcept;

}  // namespace kernels
