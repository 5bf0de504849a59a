#pragma once

// The listing's number forms on a whole string, for the tests' tables.

#include <string_view>

#include "mesh/listing_numbers.h"
#include "tests/support/whole_numbers.h"

namespace test_support {

inline mesh::count to_count(std::string_view text) noexcept {
    return test_support::parse_integer(text.data(), text.data() + text.size()).value;
}

inline float to_coordinate(std::string_view text) noexcept {
    return test_support::parse_decimal(text.data(), text.data() + text.size()).value;
}

}  // namespace test_support
