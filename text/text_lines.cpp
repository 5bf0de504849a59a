#include "text/text_lines.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "text/byte_order_mark.h"

namespace text {

namespace {

constexpr char end_of_text = '\x1a';  // Ctrl-Z

std::size_t usable(std::size_t buffer_size) {
    return std::max(buffer_size, std::size_t{1024});
}

}  // namespace

text_lines::text_lines(base::byte_source& source, std::size_t buffer_size) noexcept
    : source_(source),
      // The block has room past the end for the readers' wide loads and for
      // the furthest that a line opened at the very end could reach, and
      // room before the start for windows that end inside the first line.
      block_(read_ahead + usable(buffer_size) + widest_line + read_slack),
      base_(block_ ? block_.get() + read_ahead : nullptr),
      capacity_(usable(buffer_size)),
      end_(base_),
      reached_(base_),
      line_limit_(base_ + max_line),
      refill_mark_(base_) {
    if (!block_) return;
    std::memset(block_.get(), 0, read_ahead + read_slack);
    base_[0] = '\n';
}

const char* text_lines::seek_line_feed() const noexcept {
    // A line feed further on than this limit could not end the open line.
    const char* const limit = std::min(end_, line() + widest_line);
    if (reached_ < limit) {
        if (const void* lf =
                std::memchr(reached_, '\n', static_cast<std::size_t>(limit - reached_))) {
            return static_cast<const char*>(lf);
        }
    }
    return end_;
}

const char* text_lines::end_of_line() const noexcept {
    const char* const lf = seek_line_feed();
    const char* const first = line();
    const auto index = static_cast<std::size_t>(lf - first);
    // The line feed is the line's last character, unless CR LF made room for it.
    if (lf != end_ && (index < max_line || (index == max_line && lf[-1] == '\r'))) return lf + 1;
    const auto available = static_cast<std::size_t>(end_ - first);
    return first + std::min(available, max_line);
}

text_lines::span text_lines::next_span_slowly() noexcept {
    const char* next = end_of_line();
    if (static_cast<std::size_t>(end_ - next) < widest_line && !at_end_) next = refill(next);
    reached_ = next;
    line_limit_ = next + max_line;
    if (next == end_) return {nullptr, nullptr};
    return span{next, next + std::min(static_cast<std::size_t>(end_ - next), max_line)};
}

char* text_lines::read_more(char* base, char* end) noexcept {
    const auto got = source_.read(end, capacity_ - static_cast<std::size_t>(end - base));
    if (got.error) {
        error_ = got.error;
        at_end_ = true;
        return end;
    }
    if (got.size == 0) {
        at_end_ = true;
        return end;
    }
    // Nothing after Ctrl-Z belongs to the text, so it is cut off as it arrives.
    if (const void* stop = std::memchr(end, end_of_text, got.size)) {
        at_end_ = true;
        return static_cast<char*>(const_cast<void*>(stop));
    }
    return end + got.size;
}

char* text_lines::pass_byte_order_mark(char* base, char* end) noexcept {
    const auto start = [&] { return std::string_view(base, static_cast<std::size_t>(end - base)); };
    while (!at_end_ && may_become_mark(start()))
        end = read_more(base, end);
    byte_order_mark mark = find_mark(start());
    if (mark.encoding == text_encoding::plain) {
        // UTF-16 without a mark is told from its first line, which is read
        // as far as the answer needs, however the bytes arrive.
        while (!at_end_ && !look_for_unmarked_utf16(start()).settled)
            end = read_more(base, end);
        mark = find_unmarked_utf16(start());
    }
    switch (mark.encoding) {
        case text_encoding::plain:
            return end;
        case text_encoding::utf8:
            std::memmove(base, base + mark.size, start().size() - mark.size);
            return end - mark.size;
        case text_encoding::utf16_little_endian:
        case text_encoding::utf16_big_endian:
            utf16_ = true;
            at_end_ = true;
            return base;
    }
    return end;
}

const char* text_lines::refill(const char* keep) noexcept {
    // The rest of the buffer, from `keep` on, moves to the front.
    char* const base = base_;
    const auto kept = static_cast<std::size_t>(end_ - keep);
    if (kept != 0 && keep != base) std::memmove(base, keep, kept);
    char* end = base + kept;
    if (!started_) {
        started_ = true;
        end = pass_byte_order_mark(base, end);
    }

    // The line is settled once its line feed has arrived or it is as long as
    // a line can be. A pipe's writer may be waiting for the mesh before it
    // closes its end, so asking for a single byte more could wait forever.
    const auto settled = [&] {
        const auto size = static_cast<std::size_t>(end - base);
        return size >= widest_line || std::memchr(base, '\n', size) != nullptr;
    };
    while (!at_end_ && !settled())
        end = read_more(base, end);

    // Readers may look past the end, so the bytes there are defined, though unused.
    std::memset(end, 0, read_slack);
    *end = '\n';
    end_ = end;
    const auto filled = static_cast<std::size_t>(end - base);
    refill_mark_ = filled > widest_line ? end - widest_line : base;
    return base;
}

}  // namespace text
