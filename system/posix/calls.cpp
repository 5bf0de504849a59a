#include "system/posix/calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform::posix {

long long read_some(int fd, char* into, std::size_t size) noexcept {
    long long got;
    do
        got = ::read(fd, into, size);
    while (got < 0 && errno == EINTR);
    return got;
}

std::error_code write_all(int fd, const char* bytes, std::size_t size, off_t at) noexcept {
    while (size != 0) {
        const long long put = at < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, at);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return last_error();
        if (put == 0) return std::make_error_code(std::errc::no_space_on_device);
        bytes += put;
        size -= static_cast<std::size_t>(put);
        if (at >= 0) at += static_cast<off_t>(put);
    }
    return {};
}

std::error_code sync(int fd) noexcept {
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS) return {};
    return last_error();
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// A folder opened for the calls made in it; one that may be searched and
// written but not read is still a place to work in.
int open_folder(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(O_PATH)
    if (fd < 0 && errno == EACCES) return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

}  // namespace

std::error_code open_entry(const char* path, std::size_t size, folder_entry& entry) noexcept {
    const std::string_view text(path, size);
    const std::size_t last = text.rfind('/');
    const char* const slash = last == std::string_view::npos ? nullptr : path + last;
    const char* const name = slash ? slash + 1 : path;
    const auto name_size = static_cast<std::size_t>(path + size - name);
    if (name_size > name_limit) return std::make_error_code(std::errc::filename_too_long);
    std::memcpy(entry.name, name, name_size);
    entry.name[name_size] = '\0';
    path_name folder;
    if (slash == nullptr) {
        folder.assign(".");
    } else {
        folder.assign({path, slash == path ? 1 : static_cast<std::size_t>(slash - path)});
    }
    entry.folder = open_folder(folder.text);
    return entry.folder < 0 ? last_error() : std::error_code();
}

bool find_entry(int fd, const struct stat& info, folder_entry& entry,
                std::error_code& failure) noexcept {
    path_name path;
#if defined(__linux__)
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, path.text, sizeof path.text);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof path.text) return false;
    path.size = static_cast<std::size_t>(size);
#elif defined(F_GETPATH)
    if (::fcntl(fd, F_GETPATH, path.text) != 0) return false;
    path.size = std::strlen(path.text);
#else
    return false;
#endif
    if (path.text[0] != '/' || open_entry(path.text, path.size, entry)) return false;
    struct stat there;
    if (::fstatat(entry.folder, entry.name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (same_file(there, info)) return true;
    } else if (errno != ENOENT) {
        failure = last_error();
    }
    ::close(entry.folder);
    entry.folder = -1;
    return false;
}

std::uint64_t temporary_seed() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(::getpid()) << 40) ^
           static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ reinterpret_cast<std::uintptr_t>(&now);
}

bool keeps_every_name(int folder) noexcept {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx info {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) != 0) return false;
    const auto kept = static_cast<std::uint64_t>(STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
    return (info.stx_attributes & info.stx_attributes_mask & kept) != 0;
#else
    (void)folder;
    return false;
#endif
}

int open_unnamed(int folder) noexcept {
#if defined(O_TMPFILE)
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int link_unnamed(int fd, int folder, const char* name) noexcept {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool keeps_no_modes(int error) noexcept {
    return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

std::error_code sync_folder(int folder, int file_beside) noexcept {
    if (::fsync(folder) == 0) return {};
#if defined(__linux__)
    if (errno == EBADF) return ::syncfs(file_beside) == 0 ? std::error_code() : last_error();
#else
    (void)file_beside;
#endif
    return sync(folder);
}

}  // namespace platform::posix
