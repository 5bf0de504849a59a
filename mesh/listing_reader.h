#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <system_error>
#include <type_traits>

#include "base/byte_stream.h"
#include "base/compiler.h"
#include "mesh/line_type.h"
#include "mesh/mesh_types.h"
#include "text/text_lines.h"

namespace mesh {

// Reads a text mesh listing one line at a time, on request, in the order the
// lines stand: the vertex count, the vertices, the face count, the faces.
// Each read says when the listing has ended, which is the only way a listing
// can go wrong; numbers that do not parse are 0, as are fields a short line
// lacks. A line the pass's kernel does not take is read the general way, the
// reference every line kernel is held to.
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

    // The next line's vertex (its first three ';' fields) or face (the first
    // three ',' fields after its ';'-ended index count), through a kernel's
    // line type (the pass's, in kernels/), for loops compiled once for each
    // kernel: the line is read inline, with no call for the common forms.
    // False once the listing has ended; the value comes back in `out`, where
    // a loop keeps it in registers, which an optional's storage defeats.
    //
    // A loop of such reads keeps the line source's cursor in its own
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

    // Reads lines in the kernel's own form for as long as each comes without
    // a call (text_lines::open_next_quickly()), handing each value to `put`,
    // which says whether to go on: the writer's end of the run tells that
    // without a count of lines held beside it. With no call in it, nothing
    // forces its cursor out of registers. The first line it cannot take is
    // left for read_into().
    //
    // `reader` reads each line (mesh::run_line_reader), from where
    // `Lines` says the line starts.
    template <class Lines, class Reader, class Put>
    requires run_line_reader<Reader> MESH_CONVERT_HOT_INLINE static void read_run(
        cursor& run, Reader reader, Put&& put) noexcept {
        using lines = text::text_lines;
        // A copy of its own, which what `put` stores cannot alias.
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
            const char* const next = starts.after(first, end);
            if (next == nullptr) break;
            first = next;
        }
        c.line_limit = lines::line_limit_of(first);
        run = c;
    }

  private:
    // Where each line of a run starts, the strategy a kernel's line type picks.
    //
    // Where the kernel finds line feeds (Lines::line_feeds()), from the line
    // feeds of the bytes ahead, a bit for each of 64, and not from where the
    // line before ended: no line's parse waits on the one before, and the
    // processor overlaps them. Bits from the refill mark on are cleared, so
    // every line feed found has a whole line behind it in the buffer. A
    // line's reader takes its three values without looking past them, so
    // its line feed may stand anywhere within the line's limit; the run ends
    // before a line cut at its limit, which goes the careful way. The limit
    // is looked at only where a line feed is sought past the window of the
    // one before: a line within 64 bytes is within its limit.
    template <class Lines>
    class line_starts {
      public:
        MESH_CONVERT_HOT_INLINE line_starts(const char* first, const char* refill_mark) noexcept
            : window_(first), refill_mark_(refill_mark) {
            ready_ = load() && find(first);
        }
        bool ready() const noexcept { return ready_; }
        // Where the line just read stands for the reader after the run: at
        // its line feed, so that the place its own reader stopped is not
        // needed.
        const char* reached(const char*) const noexcept { return line_feed_; }
        // The line after the one its reader left at `end`; nullptr where the
        // run must stop.
        MESH_CONVERT_HOT_INLINE const char* after(const char*, const char*) noexcept {
            const char* const next = line_feed_ + 1;
            feeds_ &= feeds_ - 1;
            if (feeds_ != 0) [[likely]] {
                // Within 64 bytes of the line before, and so within its limit.
                line_feed_ = window_ + std::countr_zero(feeds_);
                return next;
            }
            return find(next) ? next : nullptr;
        }

      private:
        // The line feeds of the window from window_, none from the refill
        // mark on; false where the window starts there.
        MESH_CONVERT_HOT_INLINE bool load() noexcept {
            if (refill_mark_ - window_ >= 64) [[likely]] {
                feeds_ = Lines::line_feeds(window_);
                return true;
            }
            if (window_ >= refill_mark_) return false;
            const auto left = static_cast<unsigned>(refill_mark_ - window_);
            feeds_ = Lines::line_feeds(window_) & ((std::uint64_t{1} << left) - 1);
            return true;
        }
        // The line feed of the line from `first`, the lowest left in this
        // window or in the windows after; false at the refill mark, or where
        // the line is cut at its limit.
        MESH_CONVERT_HOT_INLINE bool find(const char* first) noexcept {
            while (feeds_ == 0) {
                window_ += 64;
                if (!load()) return false;
            }
            line_feed_ = window_ + std::countr_zero(feeds_);
            return line_feed_ < text::text_lines::line_limit_of(first);
        }

        const char* window_;
        const char* refill_mark_;
        std::uint64_t feeds_ = 0;
        const char* line_feed_ = nullptr;
        bool ready_ = false;
    };
    // Elsewhere from where the line before ended: each line is read short
    // of its run limit, so its line feed is within its limit, a byte or
    // three on.
    template <class Lines>
    requires(!line_feed_finding_line_type<Lines>) class line_starts<Lines> {
      public:
        line_starts(const char*, const char* refill_mark) noexcept : refill_mark_(refill_mark) {}
        bool ready() const noexcept { return true; }
        const char* reached(const char* end) const noexcept { return end; }
        MESH_CONVERT_HOT_INLINE const char* after(const char*, const char* end) const noexcept {
            return text::text_lines::open_next_in_run(end, refill_mark_);
        }

      private:
        const char* refill_mark_;
    };

  private:
    std::optional<count> read_count_line() noexcept;

    // The field machinery for any line, with where reading stopped. The
    // values come back by value, so that the kernels' stay in registers.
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
