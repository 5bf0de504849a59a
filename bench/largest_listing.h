#pragma once

#include <span>
#include <string>
#include <string_view>

namespace bench {

// How a listing's numbers are written: the forms exporters use.
struct listing_form {
    std::string_view name;
    const char* coordinate;  // printf format of one coordinate, given the decimals
    int decimals;
    double magnitude;              // coordinates lie within ±this
    std::string_view separator;    // between coordinates
    std::string_view index_comma;  // between face indices
};

// six_decimals first, then the others.
std::span<const listing_form> listing_forms();

// The largest listing the format allows, the same bytes on every call.
std::string largest_listing(const listing_form& form = listing_forms()[0]);

}  // namespace bench
