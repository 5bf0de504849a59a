#pragma once

#include <string>

namespace bench {

// The largest listing the format allows, the same bytes on every call.
std::string largest_listing();

}  // namespace bench
