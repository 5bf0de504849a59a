#pragma once

#include <charconv>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace console {

// Text built in place: the file names and the messages. Nothing in the run
// allocates once the temporary output exists, so that running out of memory
// cannot strand it. Room for the longest name with its extension and a
// reason; anything past that is cut.
class fixed_text {
  public:
    fixed_text& operator<<(std::string_view text) noexcept {
        size_ += text.copy(text_ + size_, sizeof text_ - size_);
        return *this;
    }
    fixed_text& operator<<(unsigned number) noexcept {
        size_ = static_cast<std::size_t>(std::to_chars(text_ + size_, std::end(text_), number).ptr -
                                         text_);
        return *this;
    }
    std::string_view text() const noexcept { return {text_, size_}; }

  private:
    char text_[1536];
    std::size_t size_ = 0;
};

}  // namespace console
