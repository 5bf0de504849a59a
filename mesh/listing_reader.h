#pragma once

#include <optional>
#include <system_error>

#include "mesh/mesh_types.h"
#include "platform/byte_stream.h"
#include "platform/text_lines.h"

namespace mesh {

// Reads a text mesh listing one line at a time, on request, in the order the
// lines stand: the vertex count, the vertices, the face count, the faces.
// Each call returns nothing once the listing has ended, which is the only way
// a listing can go wrong; numbers that do not parse are 0, as are fields a
// short line lacks.
class listing_reader {
  public:
    explicit listing_reader(
        platform::byte_source& listing,
        std::size_t buffer_size = platform::text_lines::default_buffer) noexcept;

    // False when there was no memory for the line buffer; then nothing may be read.
    bool ready() const noexcept { return lines_.ready(); }

    // The first line's integer, whatever the line holds.
    std::optional<count> read_vertex_count() noexcept;

    // The first three ';' fields of the next line.
    std::optional<vertex> read_vertex() noexcept;

    // The first line from here whose integer is not 0; never 0.
    std::optional<count> find_face_count() noexcept;

    // The first three ',' fields after the line's ';'-ended index count.
    std::optional<face> read_face() noexcept;

    // Set when the listing stopped because it could not be read any further.
    std::error_code read_error() const noexcept { return lines_.error(); }

    // Set when the listing has no lines because it is UTF-16 text.
    bool is_utf16() const noexcept { return lines_.is_utf16(); }

  private:
    std::optional<count> read_count_line() noexcept;

    platform::text_lines lines_;
};

}  // namespace mesh
