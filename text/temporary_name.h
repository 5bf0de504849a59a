#pragma once

#include <cstddef>
#include <cstdint>

namespace text {

// The temporary beside a target is named after it: the target's name, then
// ".~" and six letters or digits drawn at random. Over two thousand million
// choices, drawn anew on each collision, so that nobody sharing the folder
// can take them all. Where the name would pass the system's limit for one
// component, the target's part is cut first, never inside a character.
// `Char` is the system's own (char, or wchar_t on Windows).
template <class Char>
class temporary_name {
  public:
    static constexpr unsigned tries = 64;  // collisions before giving up

    // Prepares `text` (the target's `size` characters, room `capacity`, its
    // last component starting at `name_start`). False without room.
    temporary_name(Char* text, std::size_t size, std::size_t capacity, std::size_t name_start,
                   std::size_t component_limit, std::uint64_t seed) noexcept
        : text_(text), state_(seed) {
        if (component_limit < suffix + 1 || capacity < name_start + suffix + 2) return;
        std::size_t keep = size - name_start;
        if (keep > component_limit - suffix) keep = component_limit - suffix;
        if (name_start + keep + suffix + 1 > capacity) keep = capacity - name_start - suffix - 1;
        while (keep != 0 && is_continuation(text[name_start + keep]))
            --keep;
        mark_ = name_start + keep;
        text[mark_] = Char{'.'};
        text[mark_ + 1] = Char{'~'};
        text[mark_ + suffix] = Char{};
        ready_ = true;
    }

    bool ready() const noexcept { return ready_; }
    std::size_t size() const noexcept { return mark_ + suffix; }

    // Makes `text` the next name drawn.
    void pick() noexcept {
        constexpr char symbols[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::uint64_t draw = next();
        for (std::size_t i = 2; i != suffix; ++i) {
            text_[mark_ + i] = static_cast<Char>(symbols[draw % 36]);
            draw /= 36;
        }
    }

  private:
    static constexpr std::size_t suffix = 8;  // ".~" and six symbols

    // The first unit kept after a cut must not be the rest of a character.
    static bool is_continuation(Char unit) noexcept {
        if constexpr (sizeof(Char) == 1) {
            return (static_cast<unsigned char>(unit) & 0xC0u) == 0x80u;
        } else {
            return static_cast<unsigned>(unit) >= 0xDC00u && static_cast<unsigned>(unit) <= 0xDFFFu;
        }
    }

    std::uint64_t next() noexcept {  // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    Char* text_;
    std::uint64_t state_;
    std::size_t mark_ = 0;
    bool ready_ = false;
};

// Draws names one after another and hands each to `try_name`, which makes
// a file of that name and says whether to stop: true once it is made or
// refused for a reason of its own, false where another file has the name.
// False where no name could be drawn, or every one drawn was taken.
template <class Char, class Try>
bool draw_names(temporary_name<Char>& names, Try&& try_name) noexcept {
    if (!names.ready()) return false;
    for (unsigned tried = 0; tried != names.tries; ++tried) {
        names.pick();
        if (try_name()) return true;
    }
    return false;
}

}  // namespace text
