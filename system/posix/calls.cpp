#include "system/posix/calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <cstdio>
#include <cstring>
#include <ctime>

#include "system/io_loops.h"
#include "system/patience.h"
#include "text/case_folding.h"

namespace platform::posix {

open_file_path::open_file_path(int fd) noexcept {
    std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd);
}

// A signal that arrives before any byte is no failure, so the read is asked again. The result may
// be less than `size`; 0 is the end of the file, and a negative one leaves errno for the caller.
long long read_some(int fd, char* into, std::size_t size) noexcept {
    long long got;
    do
        got = ::read(fd, into, size);
    while (got < 0 && errno == EINTR);
    return got;
}

// A negative `at` writes at the descriptor's own position; any other writes at that place and
// leaves the position alone. With `at` 100 and 80 bytes, a first call that takes 30 is followed by
// one for 50 bytes at 130.
std::error_code write_all(int fd, const char* bytes, std::size_t size, off_t at) noexcept {
    return move_all(size, std::make_error_code(std::errc::no_space_on_device),
                    [&](std::size_t done, std::size_t left, std::size_t& moved) {
                        long long put;
                        do
                            put = at < 0 ? ::write(fd, bytes + done, left)
                                         : ::pwrite(fd, bytes + done, left,
                                                    at + static_cast<off_t>(done));
                        while (put < 0 && errno == EINTR);
                        if (put < 0) return last_error();
                        moved = static_cast<std::size_t>(put);
                        return std::error_code();
                    });
}

// A file that ends too soon gives resource_unavailable_try_again, not short data. After a failure
// `into` may be partly filled.
std::error_code read_exactly(int fd, std::uint64_t at, char* into, std::size_t size) noexcept {
    return move_all(size, std::make_error_code(std::errc::resource_unavailable_try_again),
                    [&](std::size_t done, std::size_t left, std::size_t& moved) {
                        long long got;
                        do
                            got = ::pread(fd, into + done, left, static_cast<off_t>(at + done));
                        while (got < 0 && errno == EINTR);
                        if (got < 0) return last_error();
                        moved = static_cast<std::size_t>(got);
                        return std::error_code();
                    });
}

// EINVAL, ENOTSUP and EROFS say that this file cannot be synced at all, which counts as success; a
// real failure such as EIO is reported.
std::error_code sync(int fd) noexcept {
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS) return {};
    return last_error();
}

// An inode number is unique only within its device.
bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// A folder opened for the calls made in it; one that may be searched and
// written but not read is still a place to work in.
int open_folder(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(O_PATH)
    // O_PATH asks for no read permission. Such a descriptor serves the calls that work relative to
    // a folder, but fsync() refuses it with EBADF, which sync_folder() handles.
    if (fd < 0 && errno == EACCES) return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

}  // namespace

// Splits at the last slash: "out/mesh" gives the folder "out", "/mesh" gives "/", and "mesh" gives
// ".". On success entry.folder is left open.
std::error_code open_entry(const char* path, std::size_t size, folder_entry& entry) noexcept {
    const std::string_view text(path, size);
    const std::size_t last = text.rfind('/');
    const char* const slash = last == std::string_view::npos ? nullptr : path + last;
    const char* const name = slash ? slash + 1 : path;
    const auto name_size = static_cast<std::size_t>(path + size - name);
    // The limit does not count the terminating zero added after the copy.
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

namespace {

// Whether two looks at the output show one file to a file system that
// gives each spelling of a name an inode of its own (exFAT through FUSE):
// every attribute the file itself keeps agrees.
bool same_attributes(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_mode == b.st_mode && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The folder's own spelling of the entry's name, where the name the user
// typed finds the file only because the file system folds case; a rename
// to the typed name would respell the file. The spelling is taken only from
// a listed name that is surely the same file: where the file system shows
// one inode behind every spelling, a name whose inode is the file's and that
// folds alike (or is the file's only name); where each spelling has an
// inode of its own, the one name that folds alike by rules we know and
// shows the same attributes. When unsure, the typed name stays: the rename
// then respells the file, and replaces nothing else.
void take_own_spelling(folder_entry& entry, const struct stat& open) noexcept {
    char flipped[name_limit + 1];
    bool has_letters = false;
    for (std::size_t i = 0;; ++i) {
        const char c = entry.name[i];
        const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        has_letters = has_letters || letter;
        flipped[i] = letter ? static_cast<char>(c ^ 0x20) : c;
        if (c == '\0') break;
    }
    // One look tells a file system that may fold case, which alone is listed.
    struct stat there;
    if (!has_letters || ::fstatat(entry.folder, flipped, &there, AT_SYMLINK_NOFOLLOW) != 0) return;
    const bool one_inode = same_file(there, open);
    const int fd = ::openat(entry.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* const listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return;
    }
    char own[name_limit + 1] = {};
    int candidates = 0;
    while (const dirent* named = ::readdir(listing)) {
        if (std::strcmp(named->d_name, entry.name) == 0) {
            candidates = 0;  // spelt as typed
            break;
        }
        if (std::strlen(named->d_name) > name_limit) continue;
        const bool alike = text::names_fold_alike(named->d_name, entry.name);
        if (!alike && !(one_inode && open.st_nlink == 1)) continue;
        struct stat listed;
        if (::fstatat(entry.folder, named->d_name, &listed, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (one_inode ? !same_file(listed, open) : !same_attributes(listed, open)) continue;
        if (++candidates == 1) std::strcpy(own, named->d_name);
    }
    ::closedir(listing);
    if (candidates == 1) std::strcpy(entry.name, own);
}

}  // namespace

bool find_entry(int fd, const struct stat& info, const path_name& typed, folder_entry& entry,
                std::error_code& failure) noexcept {
    path_name path;
    bool found = false;
#if defined(__linux__)
    const open_file_path link(fd);
    const ssize_t size = ::readlink(link.text, path.text, sizeof path.text);
    found = size > 0 && static_cast<std::size_t>(size) != sizeof path.text;
    if (found) path.size = static_cast<std::size_t>(size);
#elif defined(F_GETPATH)
    found = ::fcntl(fd, F_GETPATH, path.text) == 0;
    if (found) path.size = std::strlen(path.text);
#endif
    // Without that, the typed name's own entry, checked below to be the file
    // itself and not a link to it.
    if (!found) path = typed;
    if (found && path.text[0] != '/') return false;
    if (open_entry(path.text, path.size, entry)) return false;
    struct stat there;
    if (::fstatat(entry.folder, entry.name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (same_file(there, info)) {
            take_own_spelling(entry, info);
            return true;
        }
    } else if (errno != ENOENT) {
        failure = last_error();
    }
    ::close(entry.folder);
    entry.folder = -1;
    return false;
}

// A network file system may answer fstat() from its cache; the forced statx() asks the server. It
// can succeed without filling in the count, hence the mask test, and `info` serves where it gives
// none.
std::uint64_t hard_links(int fd, const struct stat& info) noexcept {
#if defined(__linux__) && defined(STATX_NLINK) && defined(AT_STATX_FORCE_SYNC)
    struct statx fresh {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_NLINK, &fresh) == 0 &&
        (fresh.stx_mask & STATX_NLINK) != 0)
        return fresh.stx_nlink;
#else
    (void)fd;
#endif
    return static_cast<std::uint64_t>(info.st_nlink);
}

// With O_NONBLOCK in `flags`, a file under a lease fails at once with EWOULDBLOCK while its holder
// is told to let go. The open is then repeated every 20 ms for about 4 seconds; any other failure
// ends the wait immediately.
int open_past_leases(const char* path, int flags, mode_t mode) noexcept {
    int fd = -1;
    int error = 0;
    wait_while(lock_patience, [&] {
        fd = ::open(path, flags, mode);
        error = fd < 0 ? errno : 0;
        return fd < 0 && (error == EWOULDBLOCK || error == EAGAIN);
    });
    // The clock and the sleep between tries may change errno, so the value saved right after the
    // open is put back.
    errno = error;
    return fd;
}

// Whether writing over bytes already in the file takes new blocks, so that even a file that does
// not grow needs free room. False also where the file system type or the extents cannot be read.
bool copies_on_write(int fd) noexcept {
#if defined(__linux__)
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0) return false;
    constexpr unsigned long btrfs = 0x9123683E, zfs = 0x2FC12FC1, bcachefs = 0xCA451A4E;
    const auto type = static_cast<unsigned long>(system.f_type);
    if (type == btrfs) {
        // A file marked No_COW is overwritten where it stands, unless snapshotted.
        int flags = 0;
        // Flags that cannot be read count as copying, the answer that expects more room to be
        // needed.
        return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_NOCOW_FL) == 0;
    }
    if (type == zfs || type == bcachefs) return true;
    // Elsewhere only blocks shared with another file are copied (xfs's reflinks).
    constexpr std::uint32_t batch = 32;
    // The extents follow the header in memory, so one aligned block of bytes holds the header and
    // 32 of them.
    alignas(fiemap) unsigned char room[sizeof(fiemap) + batch * sizeof(fiemap_extent)] = {};
    auto* const map = reinterpret_cast<fiemap*>(room);
    // A file with more extents than one batch takes several rounds, each from the end of the last
    // extent seen: one at 4096 of length 8192 makes the next start 12288.
    for (std::uint64_t start = 0;;) {
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = batch;
        map->fm_mapped_extents = 0;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
        for (std::uint32_t i = 0; i != map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED) return true;
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) return false;
            start = extent.fe_logical + extent.fe_length;
        }
    }
#else
    (void)fd;
    return false;
#endif
}

std::error_code free_room(int fd, std::uint64_t& bytes) noexcept {
    struct statvfs system {};
    if (::fstatvfs(fd, &system) != 0) return last_error();
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
    // blocks of 4096 are 4096000 bytes. The cast comes first so that the product is made in 64
    // bits.
    bytes = static_cast<std::uint64_t>(system.f_bavail) * system.f_frsize;
    return {};
}

// Mixes process id, time and a stack address, so that runs started together are likely to get
// different values. It does not promise a free name.
std::uint64_t temporary_seed() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(::getpid()) << 40) ^
           static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ reinterpret_cast<std::uintptr_t>(&now);
}

// In an append-only or immutable folder a name can be neither removed nor renamed. The attributes
// mask leaves only the bits this file system reports; where nothing is known the answer is false.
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

// The file has no name until link_unnamed() gives it one, so a run that is killed before then
// leaves nothing behind. -1 where none can be made.
int open_unnamed(int folder) noexcept {
#if defined(O_TMPFILE)
    // Linked in through /proc, which a chroot or a sandbox may lack.
    struct stat proc;
    if (::stat("/proc/self/fd", &proc) != 0 || !S_ISDIR(proc.st_mode)) return -1;
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int link_unnamed(int fd, int folder, const char* name) noexcept {
    const open_file_path path(fd);
    return ::linkat(AT_FDCWD, path.text, folder, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// ENOTSUP and EOPNOTSUPP are one number on Linux but differ on some systems. EPERM can also mean a
// plain lack of rights, which this answer does not tell apart.
bool keeps_no_modes(int error) noexcept {
    return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

std::error_code sync_folder(int folder, int file_beside) noexcept {
    if (::fsync(folder) == 0) return {};
#if defined(__linux__)
    // The folder was opened with O_PATH, so its whole file system is synced through `file_beside`,
    // which must be an ordinary descriptor on the same one.
    if (errno == EBADF) return ::syncfs(file_beside) == 0 ? std::error_code() : last_error();
#else
    (void)file_beside;
#endif
    // Tries once more through sync(), which accepts the errors that mean a folder cannot be synced
    // here.
    return sync(folder);
}

}  // namespace platform::posix
