#include "platform/console.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

void prepare_console() noexcept {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#else
    // A standard stream started closed would hand its number to the next
    // file opened, and the messages would be written into the mesh.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
    }
#endif
}

std::string read_console_line(std::size_t max_chars) {
    std::string line;
    while (line.size() < max_chars) {
        const int c = std::getchar();
        if (c == EOF || c == '\n' || c == '\x1a') break;
        if (c == '\r') {
            const int after = std::getchar();
            if (after == '\n') break;
            if (after != EOF) std::ungetc(after, stdin);
        }
        line.push_back(static_cast<char>(c));
    }
    return line;
}

std::error_code console_output::write(const char* bytes, std::size_t size) noexcept {
    if (std::fwrite(bytes, 1, size, stdout) != size || std::fflush(stdout) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

void write_line(byte_sink& out, std::string_view text) noexcept {
    // Short messages go out in one write; a long one in two is as good.
    char line[512];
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
