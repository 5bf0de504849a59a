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

#include "base/malloc_memory.h"
#include "system/error_text.h"
#include "system/file.h"
#include "system/mesh_in_memory.h"
#include "system/posix/attributes.h"
#include "system/posix/calls.h"
#include "system/posix/signals.h"
#include "system/replacement.h"
#include "text/temporary_name.h"

namespace platform {

using namespace posix;

struct output_file::state : malloc_allocated {
    path_name path;          // the output as the user named it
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
    made_file made;  // which an interruption removes while it is still empty
    output_facts facts;
    mesh_checksum written;  // of the mesh, where an old output may take it in place
    mesh_in_memory memory;  // the mesh, where no temporary could be made
    std::uint64_t size = 0;
    std::uint64_t seed = 0;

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
        const int fd = open_past_leases(target.text, writing);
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
            const int judged = open_past_leases(target.text, writing | O_CREAT, 0666);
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
        const int created = open_past_leases(target.text, writing | O_CREAT, 0666);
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
    int fd = open_past_leases(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = ::open(target.text, O_RDONLY | O_NOCTTY | O_CLOEXEC);
#else
    (void)writer;
    int fd = open_past_leases(target.text, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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

}  // namespace

std::error_code output_file::create(std::string_view target, const input_file& source) noexcept {
    discard();
    old_damaged_ = false;
    state_.reset(new (std::nothrow) state);
    if (!state_) return std::make_error_code(std::errc::not_enough_memory);
    state& s = *state_;
    s.seed = temporary_seed();
    const path_name& path = s.path;
    if (const auto failure = s.path.assign(target)) return failure;

    std::error_code failure;
    {
        // A file made through a dangling link is known to the interruption
        // from the moment it exists.
        const interruptions_held held;
        s.old = open_old_output(path, s.old_info, s.made_through_link, failure);
        if (failure) return failure;
        s.facts.exists = s.old >= 0;
        if (s.facts.exists) {
            s.facts.place_known = find_entry(s.old, s.old_info, path, s.target, failure);
            if (s.made_through_link && s.facts.place_known) {
                s.made.place = s.target;
                s.made.device = s.old_info.st_dev;
                s.made.inode = s.old_info.st_ino;
                set_interrupted_made_file(&s.made);
            }
            if (failure) return failure;
        }
    }
    if (s.facts.exists) {
        struct stat listing;
        if (::fstat(source.handle(), &listing) == 0 && same_file(listing, s.old_info)) {
            return is_the_listing();
        }
        s.facts.hard_links = hard_links(s.old, s.old_info);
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
            set_interrupted_temporary(&s.temporary);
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
    if (s.facts.exists) s.written.add(bytes, size);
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

// The temporary, read back for a copy in place.
class posix_reader final : public positioned_reader {
  public:
    explicit posix_reader(int fd) noexcept : fd_(fd) {}
    ~posix_reader() {
        if (own_ >= 0) ::close(own_);
    }
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        return read_exactly(own_ >= 0 ? own_ : fd_, at, into, size);
    }
    std::error_code sync() noexcept override { return platform::sync(fd_); }
    std::error_code read_afresh() noexcept override {
        if (const auto failure = sync()) return failure;
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
        if (own_ < 0) own_ = ::open(path, O_RDONLY | O_CLOEXEC);
        return {};
    }

  private:
    int fd_;
    int own_ = -1;
};

// The old output's own calls, for the copy in place's rules.
class posix_file_in_place final : public file_in_place {
  public:
    posix_file_in_place(int writer, int reader, std::error_code reader_failure,
                        const path_name& name) noexcept
        : writer_(writer), reader_(reader), reader_failure_(reader_failure), name_(name) {}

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
    std::error_code still_at_its_name(bool& there) noexcept override {
        // Through every link, as the open that found it went.
        struct stat named;
        struct stat open;
        if (::fstat(writer_, &open) != 0) return last_error();
        if (::stat(name_.text, &named) != 0) {
            if (errno != ENOENT) return last_error();
            there = false;
            return {};
        }
        there = same_file(named, open);
        return {};
    }
    std::error_code size(std::uint64_t& size) noexcept override {
        struct stat info;
        if (::fstat(writer_, &info) != 0) return last_error();
        size = static_cast<std::uint64_t>(info.st_size);
        return {};
    }
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        if (size != 0 && reader_ < 0) return reader_failure_;
        return read_exactly(reader_, at, into, size);
    }
    std::error_code write_at(std::uint64_t at, const char* bytes,
                             std::size_t size) noexcept override {
        return write_all(writer_, bytes, size, static_cast<off_t>(at));
    }
    std::error_code make_room(std::uint64_t size, std::uint64_t old_size) noexcept override {
#if defined(__linux__)
        if (size > old_size && ::fallocate(writer_, 0, 0, static_cast<off_t>(size)) != 0 &&
            errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            return last_error();
            // Where the system cannot reserve, a write that runs out is undone.
#endif
        // An overwrite there takes new blocks before it lets the old ones go,
        // which no reservation covers: the free room must.
        if (!copies_on_write(writer_)) return {};
        constexpr std::uint64_t block = 4096;
        const std::uint64_t overwritten = (size < old_size ? size : old_size) + block - 1;
        std::uint64_t free = 0;
        if (const auto failure = free_room(writer_, free)) return failure;
        if (free < overwritten / block * block)
            return std::make_error_code(std::errc::no_space_on_device);
        return {};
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
    const path_name& name_;
};

// Whatever now stands at the output's name, opened as the first look opened
// the old output, for a copy in place once the file first found was put
// aside; where nothing stands there any more, a new file is made.
std::error_code reopen_output(int& old, int& reader, struct stat& info, std::error_code& refused,
                              const path_name& name) noexcept {
    if (old >= 0) ::close(old);
    if (reader >= 0) ::close(reader);
    reader = -1;
    refused = {};
    std::error_code failure;
    bool made = false;
    old = open_old_output(name, info, made, failure);
    if (failure) return failure;
    if (old < 0) {
        old = open_past_leases(name.text, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_CREAT,
                               0666);
        if (old < 0) return last_error();
        if (::fstat(old, &info) != 0) return last_error();
    }
    reader = open_for_reading(old, name, info, refused, failure);
    return failure;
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
                set_interrupted_temporary(&s.temporary);
            }
        }
        if (refused == 0 && s.facts.exists) {
            // Not held open under the name it loses: some file systems (exFAT
            // through FUSE) fail, and even stop, on a rename over an open file.
            ::close(s.old);
            if (s.old_reader >= 0) ::close(s.old_reader);
            s.old = s.old_reader = -1;
        }
        if (refused == 0) {
            const interruptions_held held;
            if (::renameat(s.temporary.folder, s.temporary.name, s.target.folder, s.target.name) ==
                0) {
                set_interrupted_temporary(nullptr);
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
        if (s.old < 0) {
            failure = reopen_output(s.old, s.old_reader, s.old_info, s.reader_failure, s.path);
            s.made_through_link = false;
            if (failure) {
                discard();
                return failure;
            }
        }
    }
    if (!s.facts.exists) {
        discard();
        return std::make_error_code(std::errc::bad_file_descriptor);
    }

    // The copy in place takes the mesh from memory, so that the temporary's
    // room is free again before the old file may need more.
    if (s.temporary_file >= 0) {
        posix_reader temporary(s.temporary_file);
        failure = read_back(temporary, s.size, s.written.value(), s.memory);
        remove_temporary();
        if (failure) {
            discard();
            return failure;
        }
    }
    copy_result copied;
    for (int tries = 0;; ++tries) {
        posix_file_in_place old(s.old, s.old_reader, s.reader_failure, s.path);
        copied = copy_in_place(old, s.memory.data(), s.memory.size());
        if (!copied.moved) break;
        // Another run put its mesh at the name: the last complete mesh wins.
        if (tries == 8)
            copied.failure = std::make_error_code(std::errc::resource_unavailable_try_again);
        if (!copied.failure) {
            copied.failure =
                reopen_output(s.old, s.old_reader, s.old_info, s.reader_failure, s.path);
            s.made_through_link = false;
        }
        if (copied.failure) break;
    }
    if (!copied.failure) s.made_through_link = false;
    old_damaged_ = copied.old_damaged;
    discard();
    return copied.failure;
}

bool output_file::kept_apart(std::string_view&, std::string_view&) const noexcept {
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
    set_interrupted_temporary(nullptr);
}

void output_file::discard() noexcept {
    if (!state_) return;
    remove_temporary();
    state& s = *state_;
    const interruptions_held held;
    set_interrupted_made_file(nullptr);
    if (s.made_through_link && s.facts.place_known) {
        // Only the empty file this run made; another run's mesh may stand there by now.
        struct stat there;
        if (::fstatat(s.target.folder, s.target.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(there, s.old_info) && there.st_size == 0)
            ::unlinkat(s.target.folder, s.target.name, 0);
    }
    state_.reset();
}

}  // namespace platform
