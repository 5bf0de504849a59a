/*
 * Reads raw files and writes outputs that appear under their final name only when complete, on top
 * of one set of thin system calls per platform. An output goes through create(), any number of
 * write() calls and commit(); leaving out commit() makes the destructor delete the temporary. Two
 * members carry that state: an open descriptor, and a non-empty temporary name, which means that a
 * file of ours may need removing. Failures come back as error codes taken from errno, except that
 * the Windows replacement uses the system's own codes.
 */
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#endif

namespace platform {

namespace {

// The operating-system calls, one set per platform, all in raw binary mode.
#if defined(_WIN32)

int os_open_read(const char* path) noexcept {
    return _open(path, _O_RDONLY | _O_BINARY);
}

int os_create_new(const char* path, const char*) noexcept {
    // _O_EXCL makes the call fail with EEXIST rather than open a file already there, which
    // create() relies on to try another name.
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool os_is_directory(int fd) noexcept {
    struct _stat64 info;
    return _fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR;
}

long long os_read(int fd, char* into, std::size_t size) noexcept {
    // _read takes an unsigned count but returns an int, so a larger request is capped at INT_MAX;
    // the caller sees a short read.
    return _read(fd, into, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

long long os_write(int fd, const char* bytes, std::size_t size) noexcept {
    return _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

int os_sync(int fd) noexcept {
    return _commit(fd);
}
int os_close(int fd) noexcept {
    return _close(fd);
}
void os_remove(const char* path) noexcept {
    _unlink(path);
}

std::error_code os_replace(const char* from, const char* to) noexcept {
    // Unlike rename(), this replaces an existing target, as POSIX rename does.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    // MoveFileExA reports through GetLastError(), not errno, so the code needs the system category
    // to be read correctly.
    return {static_cast<int>(GetLastError()), std::system_category()};
}

#else

int os_open_read(const char* path) noexcept {
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

int os_create_new(const char* path, const char* replaces) noexcept {
    // The umask applies to 0666 here but not to fchmod below: with umask 022 the file starts as
    // 0644, and a target of 0640 then makes it 0640. The descriptor is already open, so even a
    // read-only mode does not stop later writes.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A replaced output keeps the permissions it had.
    struct stat old;
    if (fd >= 0 && ::stat(replaces, &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
    }
    return fd;
}

bool os_is_directory(int fd) noexcept {
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

long long os_read(int fd, char* into, std::size_t size) noexcept {
    long long got;
    // A signal that arrives before any byte is moved gives EINTR, which is no failure, so the call
    // is repeated.
    do
        got = ::read(fd, into, size);
    while (got < 0 && errno == EINTR);
    return got;
}

long long os_write(int fd, const char* bytes, std::size_t size) noexcept {
    long long put;
    do
        put = ::write(fd, bytes, size);
    while (put < 0 && errno == EINTR);
    return put;
}

int os_sync(int fd) noexcept {
    return ::fsync(fd);
}
int os_close(int fd) noexcept {
    return ::close(fd);
}
void os_remove(const char* path) noexcept {
    ::unlink(path);
}

std::error_code os_replace(const char* from, const char* to) noexcept {
    if (std::rename(from, to) == 0) return {};
    return {errno, std::generic_category()};
}

#endif

std::error_code last_error() noexcept {
    return {errno, std::generic_category()};
}

// A name the system cannot hold would be cut short at the NUL and name
// another file.
bool holds_nul(const std::string& path) noexcept {
    return path.find('\0') != std::string::npos;
}

}  // namespace

std::error_code input_file::open(const std::string& path) noexcept {
    close();
    if (holds_nul(path)) return std::make_error_code(std::errc::invalid_argument);
    fd_ = os_open_read(path.c_str());
    if (fd_ < 0) return last_error();
    // POSIX opens a directory for reading without complaint and fails only at the first read, so
    // it is turned away here.
    if (os_is_directory(fd_)) {
        close();
        return std::make_error_code(std::errc::is_a_directory);
    }
    return {};
}

byte_source::read_result input_file::read(char* into, std::size_t capacity) noexcept {
    const long long got = os_read(fd_, into, capacity);
    if (got < 0) return {0, last_error()};
    // Zero bytes without an error means the end of the file.
    return {static_cast<std::size_t>(got), {}};
}

void input_file::close() noexcept {
    if (fd_ >= 0) os_close(fd_);
    fd_ = -1;
}

std::error_code output_file::create(const std::string& target) noexcept {
    discard();
    if (holds_nul(target)) return std::make_error_code(std::errc::invalid_argument);
    // The temporary's name is no longer than the target's, so that any name
    // the target may have, the temporary may have too: the target's last
    // three characters give way to '~' and two letters or digits.
    try {
        target_ = target;
        temporary_ = target;
        const std::size_t name_start = temporary_.find_last_of("/\\") + 1;
        // A name under three characters is padded first, or the mark would overwrite the
        // separator: "d/ab" becomes "d/ab~0k", not "d~0k".
        if (temporary_.size() - name_start < 3) temporary_.append(3, ' ');
    } catch (...) {
        temporary_.clear();
        return std::make_error_code(std::errc::not_enough_memory);
    }
    const std::size_t mark = temporary_.size() - 3;
    temporary_[mark] = '~';

    constexpr char symbols[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    constexpr unsigned radix = sizeof symbols - 1;
    constexpr unsigned names = radix * radix;
    const auto seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() % names);
    // Walks all 36 * 36 = 1296 suffixes once, starting at a clock-based one. A pick of 20 gives 20
    // / 36 = 0 and 20 % 36 = 20, so "mesh.obj" becomes "mesh.~0k".
    for (unsigned tried = 0; tried != names; ++tried) {
        const unsigned pick = (seed + tried) % names;
        temporary_[mark + 1] = symbols[pick / radix];
        temporary_[mark + 2] = symbols[pick % radix];
        fd_ = os_create_new(temporary_.c_str(), target_.c_str());
        if (fd_ >= 0) return {};
        // Only a taken name is worth another try; a missing folder or a denied permission would
        // fail for each name alike.
        if (errno != EEXIST) break;
    }
    const std::error_code failure = last_error();
    // The last name tried may belong to someone else's file, so it is forgotten before discard()
    // could delete it.
    temporary_.clear();
    return failure;
}

std::error_code output_file::write(const char* bytes, std::size_t size) noexcept {
    while (size != 0) {
        const long long put = os_write(fd_, bytes, size);
        if (put < 0) return last_error();
        // Without this, a write that takes nothing would loop forever.
        if (put == 0) return std::make_error_code(std::errc::no_space_on_device);
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

std::error_code output_file::commit() noexcept {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    std::error_code failure;
    // Some file systems cannot sync at all; that alone is no reason to fail.
    if (os_sync(fd_) != 0 && errno != EINVAL && errno != ENOTSUP) failure = last_error();
    const int fd = fd_;
    // Cleared before closing, so that the descriptor is closed once even if the close reports an
    // error.
    fd_ = -1;
    // Closing can still report a failed write, so it comes before the replacement; the first
    // failure is the one kept.
    if (os_close(fd) != 0 && !failure) failure = last_error();
    if (!failure) failure = os_replace(temporary_.c_str(), target_.c_str());
    if (failure) {
        os_remove(temporary_.c_str());
    }
    // After success the name no longer leads to our file, and an empty one keeps the destructor
    // from removing anything.
    temporary_.clear();
    return failure;
}

void output_file::discard() noexcept {
    // Closed before it is removed, since Windows does not delete a file held open this way.
    if (fd_ >= 0) os_close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) os_remove(temporary_.c_str());
    temporary_.clear();
}

void prepare_file_io() noexcept {
#if !defined(_WIN32)
    // With the signal ignored, the write returns EFBIG, which output_file::write() passes on.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace platform
