// The listing: opened to be read as a file, read in blocks, and checked once
// it has been read to be the file that was opened, as it was then.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "system/error_text.h"
#include "system/file.h"
#include "system/posix/calls.h"

namespace platform {

using namespace posix;

namespace {

input_file::version version_of(const struct stat& info) noexcept {
    input_file::version v;
    v.known = S_ISREG(info.st_mode);
    v.size = static_cast<std::uint64_t>(info.st_size);
    v.stamps[0] = info.st_mtim.tv_sec;
    v.stamps[1] = info.st_mtim.tv_nsec;
    v.stamps[2] = info.st_ctim.tv_sec;
    v.stamps[3] = info.st_ctim.tv_nsec;
    return v;
}

}  // namespace

std::error_code input_file::open(std::string_view path) noexcept {
    close();
    path_name name;
    if (const auto failure = name.assign(path)) return failure;
    const int fd = ::open(name.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const auto failure = last_error();
        ::close(fd);
        return failure;
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::make_error_code(std::errc::is_a_directory);
    }
    file_ = fd;
    open_ = true;
    opened_ = version_of(info);
    return {};
}

bool input_file::unchanged() const noexcept {
    struct stat info;
    if (!opened_.known) return true;
    return ::fstat(file_, &info) == 0 && version_of(info) == opened_;
}

bool means_not_found(std::error_code failure) noexcept {
    if (failure == not_a_regular_file()) return true;
    if (failure.category() != std::generic_category()) return false;
    switch (failure.value()) {
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case EACCES:
        case EPERM:
        case ENAMETOOLONG:
        case ELOOP:
        case ENXIO:   // a FIFO or socket with nobody at its other end
        case ENODEV:  // a device without its driver
        case EINVAL:  // a name that holds a NUL
            return true;
        default:
            return false;
    }
}

base::byte_source::read_result input_file::read(char* into, std::size_t capacity) noexcept {
    const long long got = read_some(file_, into, capacity);
    if (got < 0) return {0, last_error()};
    return {static_cast<std::size_t>(got), {}};
}

void input_file::close() noexcept {
    if (open_) ::close(file_);
    open_ = false;
}

}  // namespace platform
