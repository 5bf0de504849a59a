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

#include "system/error_text.h"
#include "system/file.h"
#include "system/mesh_in_memory.h"
#include "system/replacement.h"
#include "text/temporary_name.h"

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

// Some file systems cannot sync a file or a folder at all; that alone is no
// reason to fail.
std::error_code sync(int fd) noexcept {
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS) return {};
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
    folder_entry temporary;  // beside it, once it has a name
    int temporary_file = -1;
    bool temporary_named = false;  // an unnamed one (O_TMPFILE) leaves nothing behind a kill
    // A new output's temporary is made as an open would make the output, then
    // kept private until it is complete.
    mode_t made_mode = 0;
    bool made_private = false;
    int old = -1;         // the old output, open for writing
    int old_reader = -1;  // and for reading, to keep what a copy in place overwrites
    std::error_code reader_failure;
    struct stat old_info {};
    // The old output is an empty file made through a dangling link, to have
    // the system judge it; it goes again unless the mesh takes its place.
    bool made_through_link = false;
    output_facts facts;
    held_bytes memory;  // the mesh, where no temporary could be made
    std::uint64_t size = 0;
    std::uint64_t seed = 0;

    // The library's nothrow new throws inside, and with memory truly out
    // even that can end the process.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return std::malloc(size);
    }
    static void operator delete(void* state) noexcept { std::free(state); }

    ~state() {
        if (old >= 0) ::close(old);
        if (old_reader >= 0) ::close(old_reader);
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
    return {};
}

bool names_no_readable_file(std::error_code failure) noexcept {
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
// truncating anything, into `info`: -1 with no error where there is none.
// A dangling link is followed by the system too: the file it leads to is
// made, as that open would make it, and `made` says so.
int open_old_output(const path_name& target, struct stat& info, bool& made,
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
        // Never removed by name later on without a look, since racing runs
        // through other links may have put their mesh there meanwhile.
        const int created = ::open(target.text, writing | O_CREAT, 0666);
        if (created < 0) {
            failure = last_error();
            return -1;
        }
        if (::fstat(created, &info) != 0 || !S_ISREG(info.st_mode)) {
            failure = S_ISREG(info.st_mode) ? last_error() : not_a_regular_file();
            ::close(created);
            return -1;
        }
        made = true;
        return created;
    }
    failure = std::make_error_code(std::errc::resource_unavailable_try_again);
    return -1;
}

// The old output opened again for reading, so that a copy in place can keep
// the bytes it overwrites; -1 and `failure` where the user may not read it,
// and `look_failure` where the system could not even tell.
int open_for_reading(int writer, const path_name& target, const struct stat& info,
                     std::error_code& failure, std::error_code& look_failure) noexcept {
#if defined(__linux__)
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", writer);
    int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = ::open(target.text, O_RDONLY | O_NOCTTY | O_CLOEXEC);
#else
    (void)writer;
    int fd = ::open(target.text, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (fd < 0) {
        // Only a refusal leaves the rename road open; any other failure is a look that failed.
        (errno == EACCES || errno == EPERM ? failure : look_failure) = last_error();
        return -1;
    }
    struct stat there;
    if (::fstat(fd, &there) != 0) {
        look_failure = last_error();
        ::close(fd);
        return -1;
    }
    if (!same_file(there, info)) {
        failure = std::make_error_code(std::errc::resource_unavailable_try_again);
        ::close(fd);
        return -1;
    }
    return fd;
}

// An append-only or immutable folder takes new names but never lets one go:
// a named temporary there could be neither renamed nor removed.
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

// A file with no name in `folder`, made as an open would make it there
// (owner, group, mode after the umask or the folder's default access list),
// and seen by nobody until it is linked in: -1 where the system has none.
int open_unnamed(int folder) noexcept {
#if defined(O_TMPFILE)
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives an unnamed file the name `name` in `folder`; the errno where refused.
int link_unnamed(int fd, int folder, const char* name) noexcept {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Whether a mode cannot be set for a reason that says only that the file
// system keeps none (FAT through FUSE answers ENOSYS; others ENOTSUP or EPERM).
bool keeps_no_modes(int error) noexcept {
    return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

// A folder opened only as a place cannot be synced itself; the file system
// that holds it can, through a file on it.
std::error_code sync_folder(int folder, int file_beside) noexcept {
    if (::fsync(folder) == 0) return {};
#if defined(__linux__)
    if (errno == EBADF) return ::syncfs(file_beside) == 0 ? std::error_code() : last_error();
#else
    (void)file_beside;
#endif
    return sync(folder);
}

}  // namespace

std::error_code output_file::create(std::string_view target, const input_file& source) noexcept {
    discard();
    old_damaged_ = false;
    state_.reset(new (std::nothrow) state);
    if (!state_) return std::make_error_code(std::errc::not_enough_memory);
    state& s = *state_;
    s.seed = temporary_seed();
    path_name path;
    if (const auto failure = path.assign(target)) return failure;

    std::error_code failure;
    s.old = open_old_output(path, s.old_info, s.made_through_link, failure);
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
        s.old_reader = open_for_reading(s.old, path, s.old_info, s.reader_failure, failure);
        if (failure) return failure;
    } else if (const auto open_failure = open_entry(path.text, path.size, s.target)) {
        return open_failure;
    }
    if (s.target.folder < 0) return {};  // the place is unknown: the mesh waits in memory

    s.temporary.folder = s.target.folder;
    std::memcpy(s.temporary.name, s.target.name, sizeof s.temporary.name);
    const bool names_stay = keeps_every_name(s.target.folder);
    if (!s.facts.exists || !names_stay) s.temporary_file = open_unnamed(s.target.folder);
    if (s.temporary_file < 0 && !names_stay) {
        temporary_name<char> names(s.temporary.name, std::strlen(s.temporary.name),
                                   sizeof s.temporary.name, 0, name_limit, s.seed);
        int refused = names.ready() ? EEXIST : ENAMETOOLONG;
        const interruptions_held held;
        for (unsigned tried = 0; refused == EEXIST && tried != names.tries; ++tried) {
            names.pick();
            // An old output's attributes are given to it later; a new one's
            // are the system's, as for the open that would have made it.
            s.temporary_file =
                ::openat(s.temporary.folder, s.temporary.name,
                         O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, s.facts.exists ? 0600 : 0666);
            refused = s.temporary_file >= 0 ? 0 : errno;
        }
        if (s.temporary_file >= 0) {
            s.temporary_named = true;
            interrupted_temporary.store(&s.temporary);
        } else if (!s.facts.exists) {
            return {refused, std::generic_category()};
        }
    }
    if (s.temporary_file < 0 && !s.facts.exists) {
        // Only a name could be made, and it could never be taken back.
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    if (s.temporary_named && !s.facts.exists) {
        // Nobody reads a mesh through its temporary: private until complete.
        struct stat made;
        if (::fstat(s.temporary_file, &made) == 0) {
            s.made_mode = made.st_mode & 07777;
            s.made_private = ::fchmod(s.temporary_file, s.made_mode & 0700) == 0;
        }
    }
    s.facts.temporary_beside = s.temporary_file >= 0 && !names_stay;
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

// The old output's own calls, for the copy in place's rules.
class posix_file_in_place final : public file_in_place {
  public:
    posix_file_in_place(int writer, int reader, std::error_code reader_failure) noexcept
        : writer_(writer), reader_(reader), reader_failure_(reader_failure) {}

    lock_attempt try_lock() noexcept override {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(writer_, lock_command, &whole) == 0) return {};
        if (errno == EAGAIN || errno == EACCES || errno == EINTR) return {true, last_error()};
        // A file system that keeps no locks (ENOLCK, EINVAL): nothing to wait for.
        return {};
    }
    void unlock() noexcept override {
        struct flock whole {};
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        ::fcntl(writer_, lock_command, &whole);
    }
    std::error_code size(std::uint64_t& size) noexcept override {
        struct stat info;
        if (::fstat(writer_, &info) != 0) return last_error();
        size = static_cast<std::uint64_t>(info.st_size);
        return {};
    }
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        if (size != 0 && reader_ < 0) return reader_failure_;
        while (size != 0) {
            const ssize_t got = ::pread(reader_, into, size, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return last_error();
            if (got == 0) return std::make_error_code(std::errc::resource_unavailable_try_again);
            into += got;
            size -= static_cast<std::size_t>(got);
            at += static_cast<std::uint64_t>(got);
        }
        return {};
    }
    std::error_code write_at(std::uint64_t at, const char* bytes,
                             std::size_t size) noexcept override {
        return write_all(writer_, bytes, size, static_cast<off_t>(at));
    }
    std::error_code reserve(std::uint64_t size) noexcept override {
#if defined(__linux__)
        if (::fallocate(writer_, 0, 0, static_cast<off_t>(size)) == 0) return {};
        // Where the system cannot reserve, a write that runs out is undone.
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return {};
        return last_error();
#else
        (void)size;
        return {};
#endif
    }
    std::error_code set_size(std::uint64_t size) noexcept override {
        int result;
        do
            result = ::ftruncate(writer_, static_cast<off_t>(size));
        while (result != 0 && errno == EINTR);
        return result == 0 ? std::error_code() : last_error();
    }
    std::error_code sync() noexcept override {
        return platform::sync(writer_);
    }

  private:
    // A lock of the open file, not of the process, where the system has one.
#if defined(F_OFD_SETLK)
    static constexpr int lock_command = F_OFD_SETLK;
#else
    static constexpr int lock_command = F_SETLK;
#endif
    int writer_;
    int reader_;
    std::error_code reader_failure_;
};

// Reads the whole temporary back into `memory`, which a copy in place takes
// from once the temporary is gone and its room is free again.
std::error_code read_back(int temporary, std::uint64_t size, held_bytes& memory) noexcept {
    char block[64 * 1024];
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n =
            size - at < sizeof block ? static_cast<std::size_t>(size - at) : sizeof block;
        const ssize_t got = ::pread(temporary, block, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? last_error() : std::make_error_code(std::errc::io_error);
        if (const auto failure = memory.append(block, static_cast<std::size_t>(got)))
            return failure;
        at += static_cast<std::uint64_t>(got);
    }
    return {};
}

}  // namespace

std::error_code output_file::commit() noexcept {
    if (!state_) return std::make_error_code(std::errc::bad_file_descriptor);
    state& s = *state_;
    if (s.temporary_file >= 0 && s.facts.exists) {
        s.facts.everything_kept = give_old_attributes(s.temporary_file, s.old, s.old_info);
    }
    if (s.made_private && ::fchmod(s.temporary_file, s.made_mode) != 0 && !keeps_no_modes(errno)) {
        const auto failure = last_error();
        discard();
        return failure;
    }
    s.made_private = false;

    std::error_code failure;
    if (s.temporary_file >= 0 && road_for(s.facts) == replacement_road::rename) {
        if ((failure = sync(s.temporary_file))) {
            discard();
            return failure;
        }
        int refused = 0;
        if (!s.temporary_named && !s.facts.exists) {
            // A new output takes the name at once where nobody took it meanwhile.
            refused = link_unnamed(s.temporary_file, s.target.folder, s.target.name);
            if (refused == 0) {
                failure = sync_folder(s.target.folder, s.temporary_file);
                if (!failure) s.made_through_link = false;
                discard();
                return failure;
            }
            if (refused != EEXIST) {
                discard();
                return {refused, std::generic_category()};
            }
        }
        if (!s.temporary_named) {
            // A name for a moment, to rename over the target with.
            temporary_name<char> names(s.temporary.name, std::strlen(s.temporary.name),
                                       sizeof s.temporary.name, 0, name_limit, s.seed);
            refused = names.ready() ? EEXIST : ENAMETOOLONG;
            const interruptions_held held;
            for (unsigned tried = 0; refused == EEXIST && tried != names.tries; ++tried) {
                names.pick();
                refused = link_unnamed(s.temporary_file, s.temporary.folder, s.temporary.name);
            }
            if (refused == 0) {
                s.temporary_named = true;
                interrupted_temporary.store(&s.temporary);
            }
        }
        if (refused == 0) {
            const interruptions_held held;
            if (::renameat(s.temporary.folder, s.temporary.name, s.target.folder, s.target.name) ==
                0) {
                interrupted_temporary.store(nullptr);
                s.temporary_named = false;
            } else {
                refused = errno;
            }
        }
        if (refused == 0) {
            // So that a power loss leaves the new name, not the old file.
            failure = sync_folder(s.target.folder, s.temporary_file);
            if (!failure) s.made_through_link = false;
            discard();
            return failure;
        }
        if (!copy_after_failed_rename(s.facts)) {
            discard();
            return {refused, std::generic_category()};
        }
    }
    if (!s.facts.exists) {
        discard();
        return std::make_error_code(std::errc::bad_file_descriptor);
    }

    // The copy in place takes the mesh from memory, so that the temporary's
    // room is free again before the old file may need more.
    if (s.temporary_file >= 0) {
        failure = read_back(s.temporary_file, s.size, s.memory);
        remove_temporary();
        if (failure) {
            discard();
            return failure;
        }
    }
    posix_file_in_place old(s.old, s.old_reader, s.reader_failure);
    const copy_result copied = copy_in_place(old, s.memory.data(), s.memory.size());
    if (!copied.failure) s.made_through_link = false;
    old_damaged_ = copied.old_damaged;
    discard();
    return copied.failure;
}

bool output_file::kept_apart(char*, char*, std::size_t) const noexcept {
    return false;  // a rename moves nothing aside
}

void output_file::remove_temporary() noexcept {
    state& s = *state_;
    const interruptions_held held;
    if (s.temporary_file >= 0) {
        ::close(s.temporary_file);
        if (s.temporary_named) ::unlinkat(s.temporary.folder, s.temporary.name, 0);
    }
    s.temporary_file = -1;
    s.temporary_named = false;
    interrupted_temporary.store(nullptr);
}

void output_file::discard() noexcept {
    if (!state_) return;
    remove_temporary();
    state& s = *state_;
    if (s.made_through_link && s.facts.place_known) {
        // Only the empty file this run made; another run's mesh may stand there by now.
        struct stat there;
        if (::fstatat(s.target.folder, s.target.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(there, s.old_info) && there.st_size == 0)
            ::unlinkat(s.target.folder, s.target.name, 0);
    }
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
