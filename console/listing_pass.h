#pragma once

#include "mesh/listing_reader.h"
#include "mesh/mesh_writer.h"
#include "platform/byte_stream.h"

namespace console {

enum class pass_end {
    complete,       // every count, vertex and face has been handed to the writer
    listing_ended,  // the listing ended short; where, has been reported
    read_failed,    // the listing could not be read further (listing.read_error())
    utf16_text,     // the listing is UTF-16 text, which it cannot be read as
    write_failed,   // the writer failed (mesh.error())
};

// Streams a listing into a binary mesh in one pass: each count, vertex and
// face is read and written at once, and each count is reported on `console`
// as soon as it has been written, before any of its elements is read.
pass_end convert_listing(mesh::listing_reader& listing, mesh::mesh_writer& mesh,
                         platform::byte_sink& console) noexcept;

}  // namespace console
