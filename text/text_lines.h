#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/byte_stream.h"
#include "base/compiler.h"
#include "base/malloc_memory.h"

namespace text {

// Splits a byte stream into lines by the Windows text-file rules, whatever
// the host: CR LF is one line end, a CR on its own is an ordinary character,
// and Ctrl-Z ends the text. A line holds at most `max_line` characters, its
// line feed included; a longer one is cut there and its rest, line feed and
// all, starts the next line.
//
// A reader can take a line without first seeking the line's end:
// next_span() hands out the bytes from the line's start, and the line stops
// at the first line feed among them. The reader says how far it got with
// reached(), and the end is sought only from there, usually a byte or two
// on. The span stays readable for `read_slack` bytes past its end, so that
// digits can be read a word at a time, but bytes past the line feed belong
// to later lines and must not be used. The `read_ahead` bytes before the
// span's start are readable too, so that a number can be read from sixteen
// bytes that end at its last digit.
class text_lines {
  public:
    static constexpr std::size_t max_line = 254;
    static constexpr std::size_t default_buffer = std::size_t{1} << 16;
    static constexpr std::size_t read_slack = 80;
    static constexpr std::size_t read_ahead = 16;

    // A line's bytes from its start; `first` is nullptr at the end of the text.
    struct span {
        const char* first;
        const char* last;

        explicit operator bool() const noexcept { return first != nullptr; }
    };

    // Allocates the buffer, and only that; without memory for it the object
    // is not ready() and must not be read.
    explicit text_lines(base::byte_source& source,
                        std::size_t buffer_size = default_buffer) noexcept;

    bool ready() const noexcept { return static_cast<bool>(block_); }

    // The next line's span, or an empty one at the end of the text (or on a
    // read error). The span is valid until the next call.
    span next_span() noexcept {
        cursor c = open_cursor();
        const span line = next_span(c);
        close_cursor(c);
        return line;
    }

    // Says that the reader of the current line went no further than `at`,
    // which is no later than the line feed.
    void reached(const char* at) noexcept { reached_ = at; }

    // The bounds of the open line, for a loop that keeps them in registers:
    // in memory, every store of the mesh's bytes could alias them. Nothing
    // else may read lines until the cursor is closed.
    struct cursor {
        const char* reached;
        const char* line_limit;
        const char* refill_mark;
    };
    cursor open_cursor() const noexcept { return {reached_, line_limit_, refill_mark_}; }
    void close_cursor(const cursor& c) noexcept {
        reached_ = c.reached;
        line_limit_ = c.line_limit;
        refill_mark_ = c.refill_mark;
    }

    MESH_CONVERT_HOT_INLINE span next_span(cursor& c) noexcept {
        if (open_next_quickly(c)) return span{c.reached, c.line_limit};
        close_cursor(c);
        const span line = next_span_slowly();
        c = open_cursor();
        return line;
    }

    // Opens the next line where that takes no call; the span is then
    // {c.reached, c.line_limit}. Nearly always the open line ends in a line
    // feed a few bytes after the place where its reader stopped, and a whole
    // line more is in the buffer. Otherwise returns false and leaves `c` as
    // it was, for next_span().
    MESH_CONVERT_HOT_INLINE static bool open_next_quickly(cursor& c) noexcept {
        const char* lf = c.reached;
        if ((*lf == '\n' || *++lf == '\n' || *++lf == '\n' || *++lf == '\n') && lf < c.line_limit &&
            lf < c.refill_mark) {
            c.reached = lf + 1;
            c.line_limit = c.reached + max_line;
            return true;
        }
        return false;
    }

    // Opens the next line of a run whose lines each end within three bytes
    // of where their reader stopped, and whose readers keep short of
    // run_limit(). The line feed then lies inside the line's limit, so that
    // the run keeps only the refill mark from line to line. Returns nullptr
    // where the next line cannot be opened this way; the open line then ends
    // at `reached`, and its limit is line_limit_of() of its first byte.
    static const char* run_limit(const char* first) noexcept { return first + max_line - 3; }
    static const char* line_limit_of(const char* first) noexcept { return first + max_line; }
    MESH_CONVERT_HOT_INLINE static const char* open_next_in_run(const char* reached,
                                                                const char* refill_mark) noexcept {
        // Most readers stop at the line feed itself.
        const char* lf = reached;
        if (*lf != '\n') [[unlikely]] {
            if (*++lf != '\n' && *++lf != '\n' && *++lf != '\n') return nullptr;
        }
        return lf < refill_mark ? lf + 1 : nullptr;
    }

    // Leaves the line that open_next_quickly() opened unread, for
    // next_span(): the line before is open again, read up to its line feed.
    // Nothing else of the line before is kept, so a loop need not hold it.
    MESH_CONVERT_HOT_INLINE static void put_back(cursor& c) noexcept {
        c.line_limit = c.reached;
        c.reached = c.reached - 1;
    }

    // Whether `p` is where the text ends: the line feed there is the one
    // placed after the text, not one of the text's own.
    bool ends_text(const char* p) const noexcept { return p == end_; }

    // Why the text ended early, if a read failed rather than reaching the end.
    std::error_code error() const noexcept { return error_; }

    // Windows tools begin text with a byte-order mark. UTF-8's mark is
    // skipped; text that begins with UTF-16's mark has no lines here, and
    // this tells why.
    bool is_utf16() const noexcept { return utf16_; }

  private:
    // A line of max_line characters takes one byte more in the file when it
    // ends in CR LF; that much must be in view to decide where a line ends.
    static constexpr std::size_t widest_line = max_line + 1;

    span next_span_slowly() noexcept;
    const char* end_of_line() const noexcept;

    const char* line() const noexcept { return line_limit_ - max_line; }

    // The line feed that can end the open line, or end_ when there is none.
    const char* seek_line_feed() const noexcept;
    // Reads once into the buffer at `end`; returns the new end.
    char* read_more(char* base, char* end) noexcept;
    // At the text's start, reads no more than it takes to tell a mark, or
    // UTF-16 without one. It runs once, so it stays out of the line loop.
    MESH_CONVERT_NOINLINE char* pass_byte_order_mark(char* base, char* end) noexcept;
    // Moves what is left from `keep` on to the front and reads behind it until
    // the line starting there is settled; returns where `keep` now stands.
    const char* refill(const char* keep) noexcept;

    base::byte_source& source_;
    base::malloc_array<char> block_;  // see malloc_memory.h
    char* base_;                      // read_ahead bytes into block_
    std::size_t capacity_;
    const char* end_;  // always followed by a line feed, which ends every search
    // The open line: where its reader stopped, and the furthest place its
    // line feed can stand, max_line past its first byte. Before the first
    // line and after the last, an empty line at the end is open.
    const char* reached_;
    const char* line_limit_;
    // A line opened before this has a whole line more behind it in the buffer.
    const char* refill_mark_;
    bool at_end_ = false;
    bool started_ = false;
    bool utf16_ = false;
    std::error_code error_;
};

}  // namespace text
