#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/held_bytes.h"
#include "platform/replacement.h"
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

constexpr std::size_t name_limit = NAME_MAX;

// A file's name in an open folder: what the temporary and the rename use,
// so that no folder on the way can be swapped between the calls.
struct folder_entry {
    int folder = -1;
    char name[name_limit + 1] = {};
};

// The temporary that an interruption must remove, set and cleared only while
// every signal is held back, so that it names a file of ours exactly while
// one exists.
std::atomic<const folder_entry*> interrupted_temporary{nullptr};
static_assert(std::atomic<const folder_entry*>::is_always_lock_free);

// Every signal whose default action ends the process, but SIGPIPE and
// SIGXFSZ, which are ignored so that their failures can be reported.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
};

extern "C" void on_ending_signal(int signal) {
    // Only async-signal-safe calls from here on.
    if (const folder_entry* temporary = interrupted_temporary.load()) {
        ::unlinkat(temporary->folder, temporary->name, 0);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal, &default_action, nullptr);
    // Held back until this handler returns, and then ends the process as it
    // would have ended without us (a fault, returned to, faults again).
    ::raise(signal);
}

// Holds every signal back for as long as it lives.
class interruptions_held {
  public:
    interruptions_held() noexcept {
        sigset_t held;
        sigfillset(&held);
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

std::error_code write_all(int fd, const char* bytes, std::size_t size, off_t at = -1) noexcept {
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

// Some file systems cannot sync a file or a folder at all (and a folder
// opened only as a place cannot be synced); that alone is no reason to fail.
std::error_code sync(int fd) noexcept {
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EBADF || errno == EROFS)
        return {};
    return last_error();
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A folder opened for the calls made in it; one that may be searched and
// written but not read is still a place to work in.
int open_folder(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(O_PATH)
    if (fd < 0 && errno == EACCES) return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

// Splits `path` into its open folder and its last name.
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

// Where the file open as `fd` stands, found from the open file itself so
// that every link, bind mount and `..` on the way is as the system resolved
// it. False where the system cannot tell, or the name no longer leads there;
// a look that fails sets `failure`.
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

#if defined(__linux__)
// Every extended attribute of `from`, the access list among them, and none
// that `from` lacks (a folder's default list), onto `to`. False where the
// system refuses one.
bool copy_attributes(int from, int to) noexcept {
    constexpr std::size_t room = 64 * 1024;  // the most the system holds
    char* const names = static_cast<char*>(std::malloc(3 * room));
    if (names == nullptr) return false;
    char* const own = names + room;
    char* const value = own + room;
    bool kept = true;
    ssize_t listed = ::flistxattr(from, names, room);
    ssize_t own_listed = ::flistxattr(to, own, room);
    if (listed < 0 && (errno == ENOTSUP || errno == ENOSYS)) listed = 0;
    if (own_listed < 0 && (errno == ENOTSUP || errno == ENOSYS)) own_listed = 0;
    kept = listed >= 0 && own_listed >= 0;
    const auto has = [](const char* list, ssize_t size, std::string_view name) {
        for (const char* at = list; at < list + size; at += std::strlen(at) + 1) {
            if (name == at) return true;
        }
        return false;
    };
    for (const char* at = own; kept && at < own + own_listed; at += std::strlen(at) + 1) {
        if (!has(names, listed, at)) kept = ::fremovexattr(to, at) == 0;
    }
    for (const char* at = names; kept && at < names + listed; at += std::strlen(at) + 1) {
        const ssize_t size = ::fgetxattr(from, at, value, room);
        if (size < 0) {
            kept = false;
            break;
        }
        // A label the system gave the new file already (SELinux's) need not be set.
        char* const same = value + room / 2;
        if (static_cast<std::size_t>(size) <= room / 2 &&
            ::fgetxattr(to, at, same, room / 2) == size &&
            std::memcmp(same, value, static_cast<std::size_t>(size)) == 0)
            continue;
        kept = ::fsetxattr(to, at, value, static_cast<std::size_t>(size), 0) == 0;
    }
    std::free(names);
    return kept;
}
#else
bool copy_attributes(int, int) noexcept {
    return true;
}
#endif

// Gives the temporary all that the old output has that an open would keep:
// the permission bits (never set-user-ID, set-group-ID or sticky, which a
// write clears), the access list and attributes, and the owner and group,
// last, since only the owner may set the rest. False where any is refused.
bool give_old_attributes(int temporary, int old_file, const struct stat& old) noexcept {
    if (::fchmod(temporary, old.st_mode & 0777) != 0) return false;
    if (!copy_attributes(old_file, temporary)) return false;
    struct stat now;
    if (::fstat(temporary, &now) != 0) return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return true;
    return ::fchown(temporary, old.st_uid, old.st_gid) == 0;
}

}  // namespace

struct output_file::state {
    folder_entry target;     // the file replaced, in the folder the system resolved
    folder_entry temporary;  // beside it
    int temporary_file = -1;
    int old = -1;  // the old output, open for writing
    struct stat old_info {};
    output_facts facts;
    held_bytes memory;  // the mesh, where no temporary could be made
    std::uint64_t size = 0;

    // The library's nothrow new throws inside, and with memory truly out
    // even that can end the process.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return std::malloc(size);
    }
    static void operator delete(void* state) noexcept { std::free(state); }

    ~state() {
        if (old >= 0) ::close(old);
        if (target.folder >= 0) ::close(target.folder);
    }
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

namespace {

// Opens the old output for writing as the system judges an open that
// creates or truncates it (link protections, permissions, devices), without
// truncating or creating anything, into `info`: -1 with no error where there
// is none.
// A dangling link is followed by the system too: the file it leads to is
// made, its place noted in `made` and removed again at once, so that what
// is put there later is judged as that open would have judged it.
int open_old_output(const path_name& target, struct stat& info, folder_entry& made,
                    std::error_code& failure) noexcept {
    constexpr int writing = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    for (int tries = 0; tries != 8; ++tries) {
        const int fd = ::open(target.text, writing);
        if (fd >= 0) {
            struct stat first;
            if (::fstat(fd, &first) != 0) {
                failure = last_error();
                ::close(fd);
                return -1;
            }
            if (!S_ISREG(first.st_mode)) {
                failure = not_a_regular_file();
                ::close(fd);
                return -1;
            }
            // Opened again as the create would open it, for the protections
            // that only such an open meets (fs.protected_regular).
            const int judged = ::open(target.text, writing | O_CREAT, 0666);
            ::close(fd);
            if (judged < 0) {
                failure = last_error();
                return -1;
            }
            if (::fstat(judged, &info) == 0 && same_file(first, info)) return judged;
            ::close(judged);
            continue;  // replaced meanwhile: look again
        }
        // A FIFO with no reader, a socket, a device without its driver.
        if (errno == ENXIO) {
            failure = not_a_regular_file();
            return -1;
        }
        if (errno != ENOENT) {
            failure = last_error();
            return -1;
        }
        struct stat link;
        if (::lstat(target.text, &link) != 0) {
            if (errno != ENOENT) failure = last_error();
            return -1;
        }
        if (!S_ISLNK(link.st_mode)) continue;  // made meanwhile: look again
        const int created = ::open(target.text, writing | O_CREAT, 0666);
        if (created < 0) {
            failure = last_error();
            return -1;
        }
        if (::fstat(created, &info) != 0) failure = last_error();
        const bool found = !failure && find_entry(created, info, made, failure);
        if (found && info.st_size == 0) ::unlinkat(made.folder, made.name, 0);
        ::close(created);
        if (!found && !failure)
            failure = std::make_error_code(std::errc::no_such_file_or_directory);
        return -1;
    }
    failure = std::make_error_code(std::errc::resource_unavailable_try_again);
    return -1;
}

}  // namespace

std::error_code output_file::create(std::string_view target, const input_file& source) noexcept {
    discard();
    state_.reset(new (std::nothrow) state);
    if (!state_) return std::make_error_code(std::errc::not_enough_memory);
    state& s = *state_;
    path_name path;
    if (const auto failure = path.assign(target)) return failure;

    std::error_code failure;
    s.old = open_old_output(path, s.old_info, s.target, failure);
    if (failure) return failure;
    s.facts.exists = s.old >= 0;
    if (s.facts.exists) {
        struct stat listing;
        if (::fstat(source.handle(), &listing) == 0 && same_file(listing, s.old_info)) {
            return is_the_listing();
        }
        s.facts.place_known = find_entry(s.old, s.old_info, s.target, failure);
        if (failure) return failure;
        s.facts.hard_links = s.old_info.st_nlink;
    } else if (s.target.folder < 0) {
        // Nothing there yet (a dangling link's end was found above).
        if (const auto open_failure = open_entry(path.text, path.size, s.target)) {
            return open_failure;
        }
    }

    if (s.target.folder >= 0) {
        s.temporary.folder = s.target.folder;
        std::memcpy(s.temporary.name, s.target.name, sizeof s.temporary.name);
        temporary_name<char> names(s.temporary.name, std::strlen(s.temporary.name),
                                   sizeof s.temporary.name, 0, name_limit, temporary_seed());
        int refused = names.ready() ? EEXIST : ENAMETOOLONG;
        const interruptions_held held;
        for (unsigned tried = 0; refused == EEXIST && tried != names.tries; ++tried) {
            names.pick();
            // Private until it is complete: nobody reads a mesh through its temporary.
            s.temporary_file = ::openat(s.temporary.folder, s.temporary.name,
                                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            refused = s.temporary_file >= 0 ? 0 : errno;
        }
        if (s.temporary_file >= 0) interrupted_temporary.store(&s.temporary);
        // A new output is made only through its temporary; an old one can
        // still take the mesh in place, so it is held in memory meanwhile.
        if (refused != 0 && !s.facts.exists) return {refused, std::generic_category()};
    }
    s.facts.temporary_beside = s.temporary_file >= 0;
    return {};
}

std::error_code output_file::write(const char* bytes, std::size_t size) noexcept {
    state& s = *state_;
    const auto at = static_cast<off_t>(s.size);
    s.size += size;
    if (s.temporary_file < 0) return s.memory.append(bytes, size);
    if (const auto failure = write_all(s.temporary_file, bytes, size)) return failure;
#if defined(__linux__)
    // The disk starts on each block while the next is converted, so the sync
    // at the end waits for little more than the last one. Only a hint: the
    // sync reports whatever goes wrong.
    ::sync_file_range(s.temporary_file, at, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
    (void)at;
#endif
    return {};
}

namespace {

// The one window in which the old output is changed before it holds the
// new mesh whole: it is overwritten from the start and then cut to length.
std::error_code copy_in_place(int target, int temporary, const char* memory,
                              std::uint64_t size) noexcept {
    char block[64 * 1024];
    for (std::uint64_t at = 0; at < size;) {
        const char* bytes = memory ? memory + at : block;
        std::size_t n =
            size - at < sizeof block ? static_cast<std::size_t>(size - at) : sizeof block;
        if (!memory) {
            const ssize_t got = ::pread(temporary, block, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got < 0 ? last_error() : std::make_error_code(std::errc::io_error);
            n = static_cast<std::size_t>(got);
        }
        if (const auto failure = write_all(target, bytes, n, static_cast<off_t>(at)))
            return failure;
        at += n;
    }
    if (::ftruncate(target, static_cast<off_t>(size)) != 0) return last_error();
    return sync(target);
}

}  // namespace

std::error_code output_file::commit() noexcept {
    if (!state_) return std::make_error_code(std::errc::bad_file_descriptor);
    state& s = *state_;
    std::error_code failure;
    if (s.temporary_file >= 0) {
        if (s.facts.exists) {
            s.facts.everything_kept = give_old_attributes(s.temporary_file, s.old, s.old_info);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            // A file system without modes (FAT) cannot take one; that alone is no reason to fail.
            if (::fchmod(s.temporary_file, 0666 & ~mask) != 0 && errno != EPERM && errno != ENOTSUP)
                failure = last_error();
        }
    }
    if (!failure && s.temporary_file >= 0 && road_for(s.facts) == replacement_road::rename) {
        failure = sync(s.temporary_file);
        if (failure) {
            discard();
            return failure;
        }
        int refused = 0;
        {
            const interruptions_held held;
            if (::renameat(s.temporary.folder, s.temporary.name, s.target.folder, s.target.name) ==
                0) {
                interrupted_temporary.store(nullptr);
                ::close(s.temporary_file);
                s.temporary_file = -1;
            } else {
                refused = errno;
            }
        }
        if (refused == 0) {
            // So that a power loss leaves the new name, not the old file.
            failure = sync(s.target.folder);
            discard();
            return failure;
        }
        if (!copy_after_failed_rename(s.facts)) failure = {refused, std::generic_category()};
    }
    if (!failure) {
        failure = copy_in_place(s.old, s.temporary_file,
                                s.temporary_file >= 0 ? nullptr : s.memory.data(), s.size);
    }
    discard();
    return failure;
}

void output_file::discard() noexcept {
    if (!state_) return;
    const interruptions_held held;
    if (state_->temporary_file >= 0) {
        ::close(state_->temporary_file);
        ::unlinkat(state_->temporary.folder, state_->temporary.name, 0);
    }
    interrupted_temporary.store(nullptr);
    state_.reset();
}

void prepare_file_io() noexcept {
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigfillset(&action.sa_mask);
    const auto take = [&](int signal) {
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
        ::sigaction(signal, &action, nullptr);
    };
    for (const int signal : ending_signals)
        take(signal);
#if defined(SIGRTMIN)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        take(signal);
#endif
}

}  // namespace platform
