#pragma once

// The line source's lines whole, without their line ends, as the tests look
// at how it splits a text: the readers take spans and say how far they got.

#include <cstring>
#include <optional>
#include <string_view>

#include "text/text_lines.h"

namespace test_support {

inline std::optional<std::string_view> next_whole_line(text::text_lines& text) {
    const auto line = text.next_span();
    if (!line) return std::nullopt;
    const char* const first = line.first;
    const auto* lf = static_cast<const char*>(
        std::memchr(first, '\n', static_cast<std::size_t>(line.last - first)));
    // A line cut at its limit whose CR LF stands just past it ends there.
    if (lf == nullptr && !text.ends_text(line.last) && *line.last == '\n' && line.last[-1] == '\r')
        lf = line.last;
    if (lf == nullptr) {
        text.reached(line.last);
        return std::string_view(first, static_cast<std::size_t>(line.last - first));
    }
    text.reached(lf);
    const bool crlf = lf != first && lf[-1] == '\r';
    return std::string_view(first, static_cast<std::size_t>(lf - first) - (crlf ? 1 : 0));
}

}  // namespace test_support
