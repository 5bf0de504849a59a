#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <system_error>

#include "base/byte_stream.h"
#include "base/compiler.h"
#include "mesh/line_type.h"
#include "mesh/mesh_types.h"
#include "text/text_lines.h"

namespace mesh {

// Reads a text mesh listing one line at a time, in the order of its parts:
// the vertex count, the vertices, the face count, the faces. Each read says
// whether the listing has ended, which is the only way a listing can go
// wrong: a number that does not parse is 0, and so is a field that a short
// line lacks. A line that the pass's kernel declines is read the general
// way, the reference that every kernel is held to.
class listing_reader {
  public:
    explicit listing_reader(base::byte_source& listing,
                            std::size_t buffer_size = text::text_lines::default_buffer) noexcept;

    // False when there was no memory for the line buffer; then nothing may be read.
    bool ready() const noexcept { return lines_.ready(); }

    // The first line's integer, whatever the line holds.
    std::optional<count> read_vertex_count() noexcept;

    // The first line from here whose integer is not 0; never 0.
    std::optional<count> find_face_count() noexcept;

    // Set when the listing stopped because it could not be read any further.
    std::error_code read_error() const noexcept { return lines_.error(); }

    // Set when the listing has no lines because it is UTF-16 text.
    bool is_utf16() const noexcept { return lines_.is_utf16(); }

    // Reads the next line's vertex (the first three ';' fields) or face (the
    // first three ',' fields after the index count and its ';') with the
    // kernel's line type `Lines`. The pass is compiled once for each kernel,
    // so the common forms are read inline, with no call. Returns false once
    // the listing has ended. The value comes back in `out`, which the loop
    // keeps in registers; an optional's storage would force it to memory.
    //
    // A loop of such reads keeps the cursor of the lines in its own
    // registers, from open_cursor() to close_cursor(); nothing else may read
    // the listing in between.
    using cursor = text::text_lines::cursor;
    cursor open_cursor() const noexcept { return lines_.open_cursor(); }
    void close_cursor(const cursor& c) noexcept { lines_.close_cursor(c); }

    template <class Lines, class T>
    MESH_CONVERT_HOT_INLINE bool read_into(cursor& c, T& out) noexcept {
        const auto line = lines_.next_span(c);
        if (!line) return false;
        const char* end = Lines::read_line(line.first, line.last, out);
        if (end == nullptr) {
            const auto general = general_line<T>(line);
            end = general.end;
            out = general.value;
        }
        c.reached = end;
        return true;
    }

    // Reads a run: lines in the kernel's own form, for as long as each line
    // is whole in the buffer (text_lines::open_next_quickly()). `reader`
    // reads each line (mesh::run_line_reader) and hands the value to `put`,
    // which returns whether to go on; the writer's block tells that, with no
    // count of lines beside it. The run makes no call, so nothing forces the
    // cursor out of registers. The first line that the reader declines is
    // left for read_into().
    template <class Lines, class Reader, class Put>
    requires run_line_reader<Reader> MESH_CONVERT_HOT_INLINE static void read_run(
        cursor& run, Reader reader, Put&& put) noexcept {
        using lines = text::text_lines;
        // A local copy, which the stores of `put` cannot alias.
        cursor c = run;
        if (!lines::open_next_quickly(c)) return;
        const char* first = c.reached;
        line_starts<Lines> starts(first, c.refill_mark);
        if (!starts.ready()) {
            lines::put_back(c);  // the careful way takes the line
            run = c;
            return;
        }
        for (;;) {
            bool more = false;
            const char* const end =
                reader.read(first, text::text_lines::run_limit(first), put, more);
            if (end == nullptr) {
                c.reached = first;
                lines::put_back(c);
                run = c;
                return;
            }
            c.reached = starts.reached(end);
            if (!more) break;
            const char* const next = starts.after(end);
            if (next == nullptr) break;
            first = next;
        }
        c.line_limit = lines::line_limit_of(first);
        run = c;
    }

  private:
    // Finds where each line of a run starts, by the strategy that the
    // kernel's line type picks.
    //
    // Where the kernel finds line feeds (Lines::line_feeds()), the starts
    // come from a bit mask of the line feeds in each block of 64 bytes
    // ahead, not from where the line before ended. So no line's parse waits
    // on the one before, and the processor overlaps the parses of
    // neighbouring lines. The mask is cleared from the refill mark on, so
    // every line feed found has a whole line before it in the buffer. A
    // line's reader takes the three values without looking past them, so the
    // line feed may stand anywhere within the line's limit; a run ends before
    // a line that is cut at its limit, which then goes the careful way. The
    // limit is checked only where a line feed is sought in a later block: a
    // line feed within 64 bytes of the line's start is within its limit.
    template <class Lines>
    class line_starts {
      public:
        MESH_CONVERT_HOT_INLINE line_starts(const char* first, const char* refill_mark) noexcept
            : block_(first), refill_mark_(refill_mark) {
            ready_ = load() && find(first);
        }
        bool ready() const noexcept { return ready_; }
        // Where the careful way resumes after the line just read: at its
        // line feed, so that the place where its reader stopped is not
        // needed.
        const char* reached(const char*) const noexcept { return line_feed_; }
        // The start of the line after the one whose reader stopped at
        // `end`, or nullptr where the run must stop.
        MESH_CONVERT_HOT_INLINE const char* after(const char*) noexcept {
            const char* const next = line_feed_ + 1;
            feeds_ &= feeds_ - 1;
            if (feeds_ != 0) [[likely]] {
                // The line feed is in the same block, so within the limit.
                line_feed_ = block_ + std::countr_zero(feeds_);
                return next;
            }
            return find(next) ? next : nullptr;
        }

      private:
        // Loads the line feeds of the block at block_, with none from the
        // refill mark on; false where the block starts at the mark.
        MESH_CONVERT_HOT_INLINE bool load() noexcept {
            if (refill_mark_ - block_ >= 64) [[likely]] {
                feeds_ = Lines::line_feeds(block_);
                return true;
            }
            if (block_ >= refill_mark_) return false;
            const auto left = static_cast<unsigned>(refill_mark_ - block_);
            feeds_ = Lines::line_feeds(block_) & ((std::uint64_t{1} << left) - 1);
            return true;
        }
        // Finds the line feed of the line at `first`: the lowest one left in
        // this block or in the blocks after. False at the refill mark, or
        // where the line is cut at its limit.
        MESH_CONVERT_HOT_INLINE bool find(const char* first) noexcept {
            while (feeds_ == 0) {
                block_ += 64;
                if (!load()) return false;
            }
            line_feed_ = block_ + std::countr_zero(feeds_);
            return line_feed_ < text::text_lines::line_limit_of(first);
        }

        const char* block_;
        const char* refill_mark_;
        std::uint64_t feeds_ = 0;
        const char* line_feed_ = nullptr;
        bool ready_ = false;
    };
    // For the other kernels, each line starts where the line before ended.
    // Each line is read short of its run limit, so its line feed lies a byte
    // or three on, within its limit.
    template <class Lines>
    requires(!line_feed_finding_line_type<Lines>) class line_starts<Lines> {
      public:
        line_starts(const char*, const char* refill_mark) noexcept : refill_mark_(refill_mark) {}
        bool ready() const noexcept { return true; }
        const char* reached(const char* end) const noexcept { return end; }
        MESH_CONVERT_HOT_INLINE const char* after(const char* end) const noexcept {
            return text::text_lines::open_next_in_run(end, refill_mark_);
        }

      private:
        const char* refill_mark_;
    };

  private:
    std::optional<count> read_count_line() noexcept;

    // Reads any line the general way, with where reading stopped. The value
    // is returned by value, so that the kernels' values stay in registers.
    template <class T>
    struct line_values {
        const char* end;
        T value;
    };
    template <class T>
    static line_values<T> general_line(text::text_lines::span line) noexcept;

    text::text_lines lines_;
};

}  // namespace mesh
