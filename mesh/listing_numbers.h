#pragma once

#include "mesh/mesh_types.h"

namespace mesh {

// The number forms of a listing. Neither conversion can fail: text that
// holds no number gives 0, and a number ends at the first character that
// does not fit it. `next` is where that character stands (`first` when there
// was no number at all).
template <class T>
struct parsed {
    T value;
    const char* next;
};

// The rest of a line in the reader's buffer, from `first`: a line feed ends
// the text, and the buffer must stay readable for 32 bytes past `last`
// (nothing read there is taken).
//
// Counts and indices: optional sign and decimal digits, taken modulo 2^16
// (so -1 is 65535), after leading white space.
parsed<count> parse_line_integer(const char* first, const char* last) noexcept;

// Coordinates: optional sign, digits with at most one '.', and an optional
// exponent led by e, E, d or D, after leading white space. The text is
// rounded to the nearest double and that to the nearest float, which can
// differ from rounding straight to float: listings have always been read so.
parsed<float> parse_line_decimal(const char* first, const char* last) noexcept;

}  // namespace mesh
