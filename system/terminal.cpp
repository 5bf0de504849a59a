#include "system/terminal.h"

namespace platform {

void write_line(base::byte_sink& out, std::string_view text) noexcept {
    // Short messages go out in one write; a long one in two is as good.
    char line[1024];
    if (text.size() < sizeof line) {
        text.copy(line, text.size());
        line[text.size()] = '\n';
        out.write(line, text.size() + 1);
    } else {
        out.write(text.data(), text.size());
        out.write("\n", 1);
    }
}

}  // namespace platform
