#pragma once

#include <array>
#include <optional>
#include <system_error>
#include <type_traits>

#include "base/byte_stream.h"
#include "base/compiler.h"
#include "mesh/mesh_types.h"
#include "text/text_lines.h"

namespace mesh {

// Reads a text mesh listing one line at a time, on request, in the order the
// lines stand: the vertex count, the vertices, the face count, the faces.
// Each call returns nothing once the listing has ended, which is the only way
// a listing can go wrong; numbers that do not parse are 0, as are fields a
// short line lacks. These read every line the general way, the reference
// every line kernel is held to; a pass reads through its kernel's types
// with the templates below.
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

    // read_vertex() and read_face() through a kernel's line type (the pass's,
    // in kernels/), for loops compiled once for each kernel: the line
    // is read inline, with no call for the common forms. False once the
    // listing has ended; the value comes back in `out`, where a loop keeps
    // it in registers, which an optional's storage defeats.
    //
    // A loop of such reads keeps the line source's cursor in its own
    // registers, from open_cursor() to close_cursor(); nothing else may read
    // the listing in between.
    using cursor = platform::text_lines::cursor;
    cursor open_cursor() const noexcept { return lines_.open_cursor(); }
    void close_cursor(const cursor& c) noexcept { lines_.close_cursor(c); }

    template <class Lines>
    MESH_CONVERT_HOT_INLINE bool read_vertex_into(cursor& c, vertex& out) noexcept {
        const auto line = lines_.next_span(c);
        if (!line) return false;
        const char* end = Lines::vertex_line(line.first, line.last, out);
        if (end == nullptr) {
            const auto general = general_vertex(line);
            end = general.end;
            out = general.value;
        }
        c.reached = end;
        return true;
    }

    template <class Lines>
    MESH_CONVERT_HOT_INLINE bool read_face_into(cursor& c, face& out) noexcept {
        const auto line = lines_.next_span(c);
        if (!line) return false;
        const char* end = Lines::face_line(line.first, line.last, out);
        if (end == nullptr) {
            const auto general = general_face(line);
            end = general.end;
            out = general.value;
        }
        c.reached = end;
        return true;
    }

    // The shapes of face lines a kernel keeps (see avx2_face_shape), none
    // yet; nothing for vertex lines or a kernel that keeps none.
    template <class Lines, class T>
    MESH_CONVERT_HOT_INLINE static auto empty_shapes() noexcept {
        if constexpr (keeps_shape<Lines, T>)
            return face_shapes<Lines>{};
        else
            return no_shape{};
    }

    // Reads lines in the kernel's own form for as long as each comes without
    // a call (text_lines::open_next_quickly()), handing each value to `put`,
    // which says whether to go on: the writer's end of the run tells that
    // without a count of lines held beside it. With no call in it, nothing
    // forces its cursor out of registers. The first line it cannot take is
    // left for read_vertex_into() or read_face_into().
    //
    // `shapes` are the pass's, from empty_shapes(), kept from run to run.
    template <class Lines, class T, class Shapes, class Put>
    MESH_CONVERT_HOT_INLINE static void read_run(cursor& run, Shapes& shapes, Put&& put) noexcept {
        using lines = platform::text_lines;
        // A copy of its own, which what `put` stores cannot alias.
        cursor c = run;
        if (!lines::open_next_quickly(c)) return;
        // From line to line only the refill mark is held: each line is read
        // short of its run limit, so the line feed after it is in its limit.
        const char* const refill_mark = c.refill_mark;
        const char* first = c.reached;
        for (;;) {
            T value;
            auto& shape = shape_for<Lines, T>(shapes, first);
            const char* end = line_again<Lines>(first, shape, value);
            if (end == nullptr) end = own_line<Lines>(first, lines::run_limit(first), value, shape);
            if (end == nullptr) {
                c.reached = first;
                lines::put_back(c);
                break;
            }
            c.reached = end;
            c.line_limit = lines::line_limit_of(first);
            if (!put(value)) break;
            first = lines::open_next_in_run(end, refill_mark);
            if (first == nullptr) break;
        }
        run = c;
    }

  private:
    // A kernel may keep the shapes of the pass's face lines, each in the slot
    // that the places of a line's digits pick, and read a line of a shape
    // met before by it, whatever the lines between (see avx2_face_shape);
    // for the others there is no shape and no line is read again.
    struct no_shape {};
    // Made where it is kept, not copied there: a copy of its 20 KiB would
    // cost a small listing's whole run a fifth more instructions.
    template <class Lines>
    struct face_shapes {
        face_shapes() noexcept {
            for (auto& shape : slots)
                shape = Lines::empty_face_shape();
        }
        std::array<typename Lines::face_shape, Lines::face_shape_slots> slots;
    };
    template <class Lines>
    static constexpr bool keeps_face_shape = requires {
        Lines::empty_face_shape();
    };
    template <class Lines, class T>
    static constexpr bool keeps_shape = std::is_same_v<T, face> ? keeps_face_shape<Lines> : false;

    template <class Lines, class T, class Shapes>
    MESH_CONVERT_HOT_INLINE static auto& shape_for(Shapes& shapes, const char* first) noexcept {
        if constexpr (keeps_shape<Lines, T>)
            return shapes.slots[Lines::face_shape_slot(first)];
        else
            return shapes;
    }
    template <class Lines, class T, class Shape>
    MESH_CONVERT_HOT_INLINE static const char* line_again(const char* first, const Shape& shape,
                                                          T& out) noexcept {
        if constexpr (keeps_shape<Lines, T>)
            return Lines::face_line_again(first, shape, out);
        else
            return nullptr;
    }
    template <class Lines, class Shape>
    MESH_CONVERT_HOT_INLINE static const char* own_line(const char* first, const char* last,
                                                        vertex& out, Shape&) noexcept {
        return Lines::own_vertex_line(first, last, out);
    }
    template <class Lines, class Shape>
    MESH_CONVERT_HOT_INLINE static const char* own_line(const char* first, const char* last,
                                                        face& out, Shape& shape) noexcept {
        if constexpr (keeps_shape<Lines, face>)
            return Lines::own_face_line(first, last, out, shape);
        else
            return Lines::own_face_line(first, last, out);
    }

    std::optional<count> read_count_line() noexcept;

    // The field machinery for any line, with where reading stopped. The
    // values come back by value, so that the kernels' stay in registers.
    template <class T>
    struct line_values {
        const char* end;
        T value;
    };
    static line_values<vertex> general_vertex(platform::text_lines::span line) noexcept;
    static line_values<face> general_face(platform::text_lines::span line) noexcept;

    platform::text_lines lines_;
};

}  // namespace mesh
