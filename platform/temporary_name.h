#pragma once

#include <chrono>
#include <cstddef>

namespace platform {

// The temporary beside a target is named after it: the target's last three
// characters give way to '~' and two letters or digits. So it is never
// longer than the target, and any name the target may have, the temporary
// may have too. `Char` is the system's own (char, or wchar_t on Windows).
template <class Char>
class temporary_name {
  public:
    static constexpr unsigned count = 36 * 36;  // the names to try

    // Prepares `text` (`size` characters of room `capacity`, its last
    // component starting at `name_start`, NUL-terminated): a name of fewer
    // than three characters is first padded with `pad`. False without room.
    temporary_name(Char* text, std::size_t& size, std::size_t capacity, std::size_t name_start,
                   Char pad) noexcept
        : text_(text),
          seed_(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() %
                                      count)) {
        while (size - name_start < 3) {
            if (size + 1 >= capacity) return;
            text[size++] = pad;
            text[size] = Char{};
        }
        mark_ = size - 3;
        text[mark_] = Char{'~'};
        ready_ = true;
    }

    bool ready() const noexcept { return ready_; }

    // Makes `text` the `tried`-th of the names, starting from a clock-chosen one.
    void pick(unsigned tried) noexcept {
        constexpr char symbols[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        const unsigned which = (seed_ + tried) % count;
        text_[mark_ + 1] = static_cast<Char>(symbols[which / 36]);
        text_[mark_ + 2] = static_cast<Char>(symbols[which % 36]);
    }

  private:
    Char* text_;
    unsigned seed_;
    std::size_t mark_ = 0;
    bool ready_ = false;
};

}  // namespace platform
