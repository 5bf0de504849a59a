/*
 * Hands out a block of memory in pieces of limited size and gathers written bytes in a string,
 * where running out of memory comes back as an error code.
 */
#include "tests/support/memory_streams.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace test_support {

base::byte_source::read_result memory_source::read(char* into, std::size_t capacity) noexcept {
    // With a capacity of 10, a chunk of 4 and 6 bytes left, reads give 4, 2, then 0.
    const std::size_t n = std::min({capacity, chunk_, bytes_.size()});
    if (n != 0) std::memcpy(into, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return {n, {}};
}

std::error_code memory_sink::write(const char* bytes, std::size_t size) noexcept {
    try {
        bytes_.append(bytes, size);
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
}

}  // namespace test_support
