#include "platform/text_lines.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';
constexpr char end_of_text = '\x1a';  // Ctrl-Z

// A line of max_line characters can take one byte more in the file, when it
// ends in CR LF; we need that much in view to decide where it ends.
constexpr std::size_t widest_line = text_lines::max_line + 1;

}  // namespace

text_lines::text_lines(byte_source& source, std::size_t buffer_size)
    : source_(source),
      buffer_(new char[std::max(buffer_size, 2 * widest_line)]),
      capacity_(std::max(buffer_size, 2 * widest_line)),
      pos_(buffer_.get()),
      end_(buffer_.get()) {}

bool text_lines::refill() noexcept {
    char* const base = buffer_.get();
    const auto kept = static_cast<std::size_t>(end_ - pos_);
    if (kept != 0 && pos_ != base) std::memmove(base, pos_, kept);
    pos_ = base;
    end_ = base + kept;

    while (!at_end_ && static_cast<std::size_t>(end_ - pos_) < widest_line) {
        char* const fresh = base + (end_ - pos_);
        const auto got = source_.read(fresh, capacity_ - static_cast<std::size_t>(fresh - base));
        if (got.error) {
            error_ = got.error;
            at_end_ = true;
            break;
        }
        if (got.size == 0) {
            at_end_ = true;
            break;
        }
        // Nothing after Ctrl-Z belongs to the text, so it is cut off as it arrives.
        if (const void* stop = std::memchr(fresh, end_of_text, got.size)) {
            end_ = static_cast<const char*>(stop);
            at_end_ = true;
            break;
        }
        end_ = fresh + got.size;
    }
    return pos_ != end_;
}

std::optional<std::string_view> text_lines::next() noexcept {
    auto available = static_cast<std::size_t>(end_ - pos_);
    if (available < widest_line && !at_end_) {
        refill();
        available = static_cast<std::size_t>(end_ - pos_);
    }
    if (available == 0) return std::nullopt;

    const char* const first = pos_;
    const std::size_t window = std::min(available, widest_line);
    const auto* lf = static_cast<const char*>(std::memchr(first, line_feed, window));
    if (lf != nullptr) {
        const bool crlf = lf != first && lf[-1] == carriage_return;
        const auto length = static_cast<std::size_t>(lf - first) + (crlf ? 0 : 1);
        if (length <= max_line) {
            pos_ = lf + 1;
            return std::string_view(first, static_cast<std::size_t>(lf - first) - (crlf ? 1 : 0));
        }
    }
    // No line end within reach: the line is cut at its limit, or it is the
    // unterminated last line of the text.
    const std::size_t length = std::min(available, max_line);
    pos_ = first + length;
    return std::string_view(first, length);
}

}  // namespace platform
