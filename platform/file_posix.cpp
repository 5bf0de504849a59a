#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/temporary_name.h"

namespace platform {

namespace {

std::error_code last_error() noexcept {
    return {errno, std::generic_category()};
}

// A name as the system takes it: NUL-terminated, no longer than it allows.
struct path_name {
    char text[PATH_MAX];
    std::size_t size = 0;

    // A name holding a NUL would be cut short there and name another file.
    std::error_code assign(std::string_view name) noexcept {
        if (name.find('\0') != std::string_view::npos) {
            return std::make_error_code(std::errc::invalid_argument);
        }
        if (name.size() >= sizeof text) return std::make_error_code(std::errc::filename_too_long);
        name.copy(text, name.size());
        text[name.size()] = '\0';
        size = name.size();
        return {};
    }
};

// The temporary that an interruption must remove, set and cleared only while
// the interrupting signals are held back, so that it names a file of ours
// exactly while one exists.
std::atomic<const char*> interrupted_temporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_interrupt(int signal) {
    // Only async-signal-safe calls from here on.
    if (const char* temporary = interrupted_temporary.load()) ::unlink(temporary);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal, &default_action, nullptr);
    // Held back until this handler returns, and then ends the process as it
    // would have ended without us.
    ::raise(signal);
}

// Holds the interrupting signals back for as long as it lives.
class interruptions_held {
  public:
    interruptions_held() noexcept {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : interrupting_signals)
            sigaddset(&held, signal);
        ::sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~interruptions_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    interruptions_held(const interruptions_held&) = delete;
    interruptions_held& operator=(const interruptions_held&) = delete;

  private:
    sigset_t before_;
};

long long read_some(int fd, char* into, std::size_t size) noexcept {
    long long got;
    do
        got = ::read(fd, into, size);
    while (got < 0 && errno == EINTR);
    return got;
}

long long write_some(int fd, const char* bytes, std::size_t size) noexcept {
    long long put;
    do
        put = ::write(fd, bytes, size);
    while (put < 0 && errno == EINTR);
    return put;
}

// Follows `path` through symbolic links to the name of the file they lead to
// (which may not exist yet), each relative link read from its own folder;
// `scratch` is used on the way.
std::error_code follow_links(path_name& path, path_name& scratch) noexcept {
    // As many links as the system itself follows before it gives up.
    for (int links = 0; links != 40; ++links) {
        struct stat info;
        if (::lstat(path.text, &info) != 0) {
            return errno == ENOENT ? std::error_code() : last_error();
        }
        if (!S_ISLNK(info.st_mode)) return {};
        const ssize_t size = ::readlink(path.text, scratch.text, sizeof scratch.text);
        if (size < 0) return last_error();
        const auto link = std::string_view(scratch.text, static_cast<std::size_t>(size));
        if (static_cast<std::size_t>(size) == sizeof scratch.text) {
            return std::make_error_code(std::errc::filename_too_long);
        }
        const char* const slash = std::strrchr(path.text, '/');
        const std::size_t folder = link.starts_with('/') || slash == nullptr
                                       ? 0
                                       : static_cast<std::size_t>(slash - path.text) + 1;
        if (folder + link.size() >= sizeof path.text) {
            return std::make_error_code(std::errc::filename_too_long);
        }
        link.copy(path.text + folder, link.size());
        path.size = folder + link.size();
        path.text[path.size] = '\0';
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

}  // namespace

struct output_file::names {
    path_name target;  // the file that is replaced, at the end of any links
    path_name temporary;
    bool replaces = false;
    mode_t mode = 0;  // what the complete file is given
    uid_t owner = 0;
    gid_t group = 0;

    // The library's nothrow new throws inside, and with memory truly out
    // even that can end the process.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return std::malloc(size);
    }
    static void operator delete(void* names) noexcept { std::free(names); }
};

std::error_code input_file::open(std::string_view path) noexcept {
    close();
    path_name name;
    if (const auto failure = name.assign(path)) return failure;
    const int fd = ::open(name.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::make_error_code(std::errc::is_a_directory);
    }
    file_ = fd;
    open_ = true;
    return {};
}

byte_source::read_result input_file::read(char* into, std::size_t capacity) noexcept {
    const long long got = read_some(file_, into, capacity);
    if (got < 0) return {0, last_error()};
    return {static_cast<std::size_t>(got), {}};
}

void input_file::close() noexcept {
    if (open_) ::close(file_);
    open_ = false;
}

output_file::output_file() noexcept = default;

output_file::~output_file() {
    discard();
}

std::error_code output_file::create(std::string_view target) noexcept {
    discard();
    names_.reset(new (std::nothrow) names);
    if (!names_) return std::make_error_code(std::errc::not_enough_memory);
    if (const auto failure = names_->target.assign(target)) return failure;
    // Written through links, as an open would: what is replaced is the file
    // at the end of the chain, and the links stay links.
    if (const auto failure = follow_links(names_->target, names_->temporary)) return failure;

    struct stat old;
    names_->replaces = ::stat(names_->target.text, &old) == 0;
    if (names_->replaces) {
        if (S_ISDIR(old.st_mode)) return std::make_error_code(std::errc::is_a_directory);
        if (!S_ISREG(old.st_mode)) return not_a_regular_file();
        // Judged as an open for writing would judge it, by the effective user.
        if (::faccessat(AT_FDCWD, names_->target.text, W_OK, AT_EACCESS) != 0) return last_error();
        // Only the permission bits: never set-user-ID, set-group-ID or sticky.
        names_->mode = old.st_mode & 0777;
        names_->owner = old.st_uid;
        names_->group = old.st_gid;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        names_->mode = 0666 & ~mask;
    }

    path_name& temporary = names_->temporary;
    temporary = names_->target;
    const char* const slash = std::strrchr(temporary.text, '/');
    temporary_name<char> candidates(
        temporary.text, temporary.size, sizeof temporary.text,
        slash ? static_cast<std::size_t>(slash - temporary.text) + 1 : 0, ' ');
    if (!candidates.ready()) return std::make_error_code(std::errc::filename_too_long);

    const interruptions_held held;
    for (unsigned tried = 0; tried != candidates.count; ++tried) {
        candidates.pick(tried);
        // Private until it is complete: nobody reads a mesh through its temporary.
        const int fd = ::open(temporary.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file_ = fd;
            open_ = true;
            interrupted_temporary.store(temporary.text);
            return {};
        }
        if (errno != EEXIST) break;
    }
    return last_error();
}

std::error_code output_file::write(const char* bytes, std::size_t size) noexcept {
    while (size != 0) {
        const long long put = write_some(file_, bytes, size);
        if (put < 0) return last_error();
        if (put == 0) return std::make_error_code(std::errc::no_space_on_device);
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

std::error_code output_file::commit() noexcept {
    if (!open_) return std::make_error_code(std::errc::bad_file_descriptor);
    std::error_code failure;
    // Some file systems cannot sync at all; that alone is no reason to fail.
    if (::fsync(file_) != 0 && errno != EINVAL && errno != ENOTSUP) failure = last_error();
    // The final owner and mode only now that the mesh is whole. Only root
    // may give a file away; anyone else's new file stays theirs.
    if (!failure && names_->replaces) {
        [[maybe_unused]] const int ignored = ::fchown(file_, names_->owner, names_->group);
    }
    // A file system without modes (FAT) cannot take one; that alone is no reason to fail.
    if (!failure && ::fchmod(file_, names_->mode) != 0 && errno != EPERM && errno != ENOTSUP) {
        failure = last_error();
    }
    open_ = false;
    if (::close(file_) != 0 && !failure) failure = last_error();

    const interruptions_held held;
    if (!failure && std::rename(names_->temporary.text, names_->target.text) != 0) {
        failure = last_error();
    }
    if (failure) ::unlink(names_->temporary.text);
    interrupted_temporary.store(nullptr);
    names_.reset();
    return failure;
}

void output_file::discard() noexcept {
    if (!names_) return;
    const interruptions_held held;
    if (open_) {
        ::close(file_);
        open_ = false;
        ::unlink(names_->temporary.text);
    }
    interrupted_temporary.store(nullptr);
    names_.reset();
}

void prepare_file_io() noexcept {
    std::signal(SIGXFSZ, SIG_IGN);
    for (const int signal : interrupting_signals) {
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        for (const int other : interrupting_signals)
            sigaddset(&action.sa_mask, other);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace platform
