#pragma once

#include <chrono>
#include <thread>

namespace platform {

// How long the tool waits for something another program holds for a while
// (a lock, a lease, a file being scanned or saved), and how often it looks.
struct patience {
    std::chrono::milliseconds wait;
    std::chrono::milliseconds pause;
};

// Another run's copy takes milliseconds, a lease is given back as soon as
// its holder hears of the break; a viewer's lock may never go, and the run
// must not hang on it.
inline constexpr patience lock_patience{std::chrono::seconds(4), std::chrono::milliseconds(20)};

// A virus scanner, an indexer or an exporter saving lets go within a second.
inline constexpr patience settle_patience{std::chrono::seconds(1), std::chrono::milliseconds(50)};

// Calls `busy` until it says the thing is no longer busy or the wait is
// over; true where it gave up with the thing still busy.
template <class Busy>
bool wait_while(const patience& p, Busy&& busy) noexcept {
    const auto give_up = std::chrono::steady_clock::now() + p.wait;
    while (busy()) {
        if (std::chrono::steady_clock::now() >= give_up) return true;
        std::this_thread::sleep_for(p.pause);
    }
    return false;
}

}  // namespace platform
