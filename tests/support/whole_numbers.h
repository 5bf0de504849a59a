#pragma once

// The line conversions over a string of their own, as the tests and the
// sweep hand them texts: white space before the number, line feeds among
// it, is passed over, and the rest is copied into a buffer that ends it with
// a line feed and stays readable past it, as the line source keeps a line.
// Header only, so that the sweep, built without the tests, can take it too.

#include <string>

#include "mesh/listing_numbers.h"

namespace test_support {

template <class T, class Parse>
mesh::parsed<T> parse_whole(const char* first, const char* last, Parse parse) {
    const char* p = first;
    while (p != last && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    std::string line(p, last);
    line += '\n';
    line.append(64, '\0');
    const auto read = parse(line.data(), line.data() + (last - p));
    // Where no number was read, the text's own start, as the conversions say.
    return {read.value, read.next == line.data() ? first : p + (read.next - line.data())};
}

inline mesh::parsed<mesh::count> parse_integer(const char* first, const char* last) {
    return parse_whole<mesh::count>(first, last, mesh::parse_line_integer);
}

inline mesh::parsed<float> parse_decimal(const char* first, const char* last) {
    return parse_whole<float>(first, last, mesh::parse_line_decimal);
}

}  // namespace test_support
