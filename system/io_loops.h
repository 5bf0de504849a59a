#pragma once

#include <cstddef>
#include <system_error>

namespace platform {

// Moves `size` bytes through a call that may move fewer than asked (a write,
// a read, at a place or not): `some(done, left, moved)` moves up to `left`
// bytes after the first `done` and sets `moved`, or returns a failure. A
// call that moves nothing says the file takes or holds no more:
// `none_moved` is the failure then (a full disk, a file cut short).
template <class Some>
std::error_code move_all(std::size_t size, std::error_code none_moved, Some&& some) noexcept {
    for (std::size_t done = 0; done != size;) {
        std::size_t moved = 0;
        if (const auto failure = some(done, size - done, moved)) return failure;
        if (moved == 0) return none_moved;
        done += moved;
    }
    return {};
}

}  // namespace platform
