#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "system/terminal.h"
#include "text/typed_line.h"

namespace platform {

namespace {

std::error_code last_error() noexcept {
    return {errno, std::generic_category()};
}

// One byte, so that nothing past the name's line is taken from a pipe that
// other programs read on from.
int read_input_byte(char& byte, std::error_code& error) noexcept {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got >= 0) return static_cast<int>(got);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Inherited non-blocking: wait as a blocking read would.
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (::poll(&in, 1, -1) >= 0 || errno == EINTR) continue;
        } else if (errno == EINTR) {
            continue;
        }
        error = last_error();
        return -1;
    }
}

}  // namespace

void prepare_console() noexcept {
    // A standard stream started closed would hand its number to the next
    // file opened, and the messages would be written into the mesh.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
    }
    // A reader of the messages that goes away must not end the conversion.
    std::signal(SIGPIPE, SIG_IGN);
}

text::console_line read_console_line() noexcept {
    // Names are bytes here, and a CR is a character like any other.
    return text::read_redirected_line(read_input_byte,
                                      {.drop_cr_before_lf = false, .count_after_decoding = false});
}

std::error_code console_output::write(const char* bytes, std::size_t size) noexcept {
    while (size != 0) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Inherited non-blocking (a reader in an event loop): wait as a
            // blocking write would, until it takes more or goes away.
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (put <= 0) return put < 0 ? last_error() : std::make_error_code(std::errc::io_error);
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

void hold_window_if_alone(std::string_view) noexcept {}

}  // namespace platform
