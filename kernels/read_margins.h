#pragma once

// How far the line kernels read around a line, named once and held at
// compile time to what the line source keeps readable (text_lines.h), with
// room to spare: a load past the readable bytes would fault on the last page
// of a buffer.

#include <cstddef>

#include "text/text_lines.h"

namespace kernels::read_margins {

// The longest load from a line's first field on, which may start as late as
// the line feed after the text: AVX2's two 32-byte loads of a vertex line.
inline constexpr std::size_t longest_load = 64;

// The furthest a field's window reaches before a line's first byte: the
// sixteen bytes that end with the first field's ';', one byte in at least.
inline constexpr std::size_t reach_before = 15;

static_assert(longest_load < text::text_lines::read_slack,
              "the line kernels' longest load must stay short of the bytes readable past the text");
static_assert(reach_before < text::text_lines::read_ahead,
              "a field's window must stay within the bytes readable before a line");

}  // namespace kernels::read_margins
