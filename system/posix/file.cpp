// The output on POSIX: the old output opened as an open for writing judges it,
// the temporary beside it, and the calls that put the mesh in its place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "base/malloc_memory.h"
#include "system/error_text.h"
#include "system/file.h"
#include "system/interruptions.h"
#include "system/output_calls.h"
#include "system/posix/attributes.h"
#include "system/posix/calls.h"
#include "system/posix/signals.h"
#include "system/replacement.h"
#include "text/temporary_name.h"

namespace platform {

using namespace posix;

namespace {

// Whether `info`, found at the output's name by an open that may create,
// looks like the empty file that open has just made: the system does not
// say whether it made one. File systems keep times as coarse as 2 s (FAT).
bool made_by_this_open(const struct stat& info, const timespec& before) noexcept {
    return S_ISREG(info.st_mode) && info.st_size == 0 && info.st_nlink == 1 &&
           info.st_uid == ::geteuid() && info.st_ctim.tv_sec + 2 >= before.tv_sec;
}

// Opens the old output for writing as the system judges an open that
// creates or truncates it (link protections, permissions, devices), without
// truncating anything, into `info`: -1 with no error where there is none.
// A dangling link is followed by the system too: the file it leads to is
// made, as that open would make it, and `made` says so. So does an old
// output that went away between the two opens below, which leaves the empty
// file the second one made.
int open_as_judged(const path_name& target, struct stat& info, bool& made,
                   std::error_code& failure) noexcept {
    constexpr int writing = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    struct stat made_here {};
    bool made_any = false;
    for (int tries = 0; tries != replaced_tries; ++tries) {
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
            timespec before{};
            ::clock_gettime(CLOCK_REALTIME, &before);
            const int judged = open_past_leases(target.text, writing | O_CREAT, 0666);
            ::close(fd);
            if (judged < 0) {
                failure = last_error();
                return -1;
            }
            if (::fstat(judged, &info) != 0) {
                failure = last_error();
                ::close(judged);
                return -1;
            }
            if (same_file(first, info)) {
                made = made_any && same_file(info, made_here);
                return judged;
            }
            if (made_by_this_open(info, before)) {
                made_here = info;
                made_any = true;
            }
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
    int fd =
        open_past_leases(open_file_path(writer).text, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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

// The temporary, read back for a copy in place.
class posix_reader final : public positioned_reader {
  public:
    explicit posix_reader(const int& fd) noexcept : fd_(fd) {}
    ~posix_reader() { forget(); }
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        return read_exactly(own_ >= 0 ? own_ : fd_, at, into, size);
    }
    std::error_code sync() noexcept override { return platform::sync(fd_); }
    std::error_code read_afresh() noexcept override {
        if (const auto failure = sync()) return failure;
        if (own_ < 0) own_ = ::open(open_file_path(fd_).text, O_RDONLY | O_CLOEXEC);
        return {};
    }
    void forget() noexcept {
        if (own_ >= 0) ::close(own_);
        own_ = -1;
    }

  private:
    const int& fd_;
    int own_ = -1;
};

// The old output's own calls, for the copy in place's rules.
class posix_file_in_place final : public file_in_place {
  public:
    posix_file_in_place(const int& writer, const int& reader, const std::error_code& reader_failure,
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
    const int& writer_;
    const int& reader_;
    const std::error_code& reader_failure_;
    const path_name& name_;
};

}  // namespace

struct output_state : base::malloc_allocated {
    path_name path;          // the output as the user named it
    folder_entry target;     // the file replaced, in the folder the system resolved
    folder_entry temporary;  // beside it, once it has a name
    int temporary_file = -1;
    bool temporary_named = false;  // an unnamed one (O_TMPFILE) leaves nothing behind a kill
    std::uint64_t written = 0;
    // A new output's temporary is made as an open would make the output, then
    // kept private until it is complete.
    mode_t made_mode = 0;
    bool made_private = false;
    int old = -1;         // the old output, open for writing
    int old_reader = -1;  // and for reading, to keep what a copy in place overwrites
    std::error_code reader_failure;
    struct stat old_info {};
    // The old output is an empty file this run made: through a dangling link,
    // to have the system judge it, or where the old one went away while it
    // was judged. It goes again unless the mesh takes its place.
    bool made_by_run = false;
    made_file made;  // which an interruption removes while it is still empty
    std::uint64_t seed = 0;
    posix_reader reader{temporary_file};
    posix_file_in_place in_place{old, old_reader, reader_failure, path};

    void close_old() noexcept {
        if (old >= 0) ::close(old);
        if (old_reader >= 0) ::close(old_reader);
        old = old_reader = -1;
    }
};

output_state* make_output_state() noexcept {
    return new (std::nothrow) output_state;
}

void drop_output_state(output_state* state) noexcept {
    if (state == nullptr) return;
    output_state& s = *state;
    remove_temporary(s);
    {
        const interruptions_held held;
        set_interrupted_made_file(nullptr);
        if (s.made_by_run && s.target.folder >= 0) {
            // Only the empty file this run made; another run's mesh may stand there by now.
            struct stat there;
            if (::fstatat(s.target.folder, s.target.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                same_file(there, s.old_info) && there.st_size == 0)
                ::unlinkat(s.target.folder, s.target.name, 0);
        }
    }
    s.close_old();
    if (s.target.folder >= 0) ::close(s.target.folder);
    delete state;
}

std::error_code open_old_output(output_state& s, std::string_view target,
                                output_findings& findings) noexcept {
    s.seed = temporary_seed();
    if (const auto failure = s.path.assign(target)) return failure;
    std::error_code failure;
    for (int tries = 0;; ++tries) {
        // A file made through a dangling link is known to the interruption
        // from the moment it exists.
        const interruptions_held held;
        s.made_by_run = false;
        s.old = open_as_judged(s.path, s.old_info, s.made_by_run, failure);
        if (failure) return failure;
        findings.exists = s.old >= 0;
        if (findings.exists) {
            findings.place_known = find_entry(s.old, s.old_info, s.path, s.target, failure);
            // Another run's rename between the open and these looks put the
            // file aside (its place lost, its links none): what stands at the
            // name now is the old output, and the rename road may well serve
            // it, where the copy road would race every later rename.
            findings.hard_links = hard_links(s.old, s.old_info);
            struct stat now;
            if (!failure && (!findings.place_known || findings.hard_links == 0) &&
                tries != replaced_tries && ::stat(s.path.text, &now) == 0 &&
                !same_file(now, s.old_info)) {
                s.close_old();
                if (s.target.folder >= 0) ::close(s.target.folder);
                s.target.folder = -1;
                continue;
            }
            if (s.made_by_run && findings.place_known) {
                s.made.place = s.target;
                s.made.device = s.old_info.st_dev;
                s.made.inode = s.old_info.st_ino;
                set_interrupted_made_file(&s.made);
            }
            if (failure) return failure;
        }
        break;
    }
    if (!findings.exists) return open_entry(s.path.text, s.path.size, s.target);
    s.old_reader = open_for_reading(s.old, s.path, s.old_info, s.reader_failure, failure);
    return failure;
}

bool old_output_is(const output_state& s, const input_file& listing) noexcept {
    struct stat info;
    return ::fstat(listing.handle(), &info) == 0 && same_file(info, s.old_info);
}

bool old_output_is_standard_output(const output_state& s) noexcept {
    struct stat info;
    return ::fstat(STDOUT_FILENO, &info) == 0 && same_file(info, s.old_info);
}

std::error_code make_temporary(output_state& s, output_findings& findings, bool& made) noexcept {
    made = false;
    if (s.target.folder < 0) return {};  // the place is unknown: the mesh waits in memory
    s.temporary.folder = s.target.folder;
    std::memcpy(s.temporary.name, s.target.name, sizeof s.temporary.name);
    const bool names_stay = keeps_every_name(s.target.folder);
    if (!findings.exists || !names_stay) s.temporary_file = open_unnamed(s.target.folder);
    if (s.temporary_file < 0 && !names_stay) {
        text::temporary_name<char> names(s.temporary.name, std::strlen(s.temporary.name),
                                         sizeof s.temporary.name, 0, name_limit, s.seed);
        int refused = names.ready() ? EEXIST : ENAMETOOLONG;
        const interruptions_held held;
        text::draw_names(names, [&] {
            // An old output's attributes are given to it later; a new one's
            // are the system's, as for the open that would have made it.
            s.temporary_file =
                ::openat(s.temporary.folder, s.temporary.name,
                         O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, findings.exists ? 0600 : 0666);
            refused = s.temporary_file >= 0 ? 0 : errno;
            return refused != EEXIST;
        });
        if (s.temporary_file >= 0) {
            s.temporary_named = true;
            set_interrupted_temporary(&s.temporary);
        } else if (!findings.exists) {
            return {refused, std::generic_category()};
        }
    }
    if (s.temporary_file < 0 && !findings.exists) {
        // Only a name could be made, and it could never be taken back.
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    if (s.temporary_named && !findings.exists) {
        // Nobody reads a mesh through its temporary: private until complete.
        struct stat info;
        if (::fstat(s.temporary_file, &info) == 0) {
            s.made_mode = info.st_mode & 07777;
            s.made_private = ::fchmod(s.temporary_file, s.made_mode & 0700) == 0;
        }
    }
    findings.temporary_beside = s.temporary_file >= 0 && !names_stay;
    made = s.temporary_file >= 0;
    return {};
}

std::error_code write_temporary(output_state& s, const char* bytes, std::size_t size) noexcept {
    const auto at = static_cast<off_t>(s.written);
    s.written += size;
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

std::error_code complete_temporary(output_state& s, output_findings& findings) noexcept {
    if (findings.exists)
        findings.everything_kept = give_old_attributes(s.temporary_file, s.old, s.old_info);
    if (s.made_private && ::fchmod(s.temporary_file, s.made_mode) != 0 && !keeps_no_modes(errno))
        return last_error();
    s.made_private = false;
    return {};
}

put_outcome rename_into_place(output_state& s, const output_findings& findings,
                              std::error_code& failure) noexcept {
    if ((failure = sync(s.temporary_file))) return put_outcome::failed;
    int refused = 0;
    if (!s.temporary_named && !findings.exists) {
        // A new output takes the name at once where nobody took it meanwhile.
        refused = link_unnamed(s.temporary_file, s.target.folder, s.target.name);
        if (refused == 0) {
            failure = sync_folder(s.target.folder, s.temporary_file);
            return put_outcome::done;
        }
        if (refused != EEXIST) {
            failure = {refused, std::generic_category()};
            return put_outcome::failed;
        }
    }
    if (!s.temporary_named) {
        // A name for a moment, to rename over the target with.
        text::temporary_name<char> names(s.temporary.name, std::strlen(s.temporary.name),
                                         sizeof s.temporary.name, 0, name_limit, s.seed);
        refused = names.ready() ? EEXIST : ENAMETOOLONG;
        const interruptions_held held;
        text::draw_names(names, [&] {
            refused = link_unnamed(s.temporary_file, s.temporary.folder, s.temporary.name);
            return refused != EEXIST;
        });
        if (refused == 0) {
            s.temporary_named = true;
            set_interrupted_temporary(&s.temporary);
        }
    }
    // Not held open under the name it loses: some file systems (exFAT through
    // FUSE) fail, and even stop, on a rename over an open file.
    if (refused == 0) s.close_old();
    if (refused == 0) {
        const interruptions_held held;
        if (::renameat(s.temporary.folder, s.temporary.name, s.target.folder, s.target.name) == 0) {
            set_interrupted_temporary(nullptr);
            s.temporary_named = false;
        } else {
            refused = errno;
        }
    }
    if (refused == 0) {
        // So that a power loss leaves the new name, not the old file.
        failure = sync_folder(s.target.folder, s.temporary_file);
        return put_outcome::done;
    }
    failure = {refused, std::generic_category()};
    if (!findings.exists) return put_outcome::failed;
    if (s.old < 0) {
        if (const auto reopened = reopen_old_output(s)) {
            failure = reopened;
            return put_outcome::failed;
        }
    }
    return put_outcome::copy_instead;
}

positioned_reader& temporary_reader(output_state& s) noexcept {
    return s.reader;
}

void remove_temporary(output_state& s) noexcept {
    s.reader.forget();
    const interruptions_held held;
    if (s.temporary_file >= 0) {
        ::close(s.temporary_file);
        if (s.temporary_named) ::unlinkat(s.temporary.folder, s.temporary.name, 0);
    }
    s.temporary_file = -1;
    s.temporary_named = false;
    set_interrupted_temporary(nullptr);
}

file_in_place& old_in_place(output_state& s) noexcept {
    return s.in_place;
}

std::error_code reopen_old_output(output_state& s) noexcept {
    s.close_old();
    s.reader_failure = {};
    // Whatever was made through a link is another run's business now.
    s.made_by_run = false;
    std::error_code failure;
    bool made = false;
    s.old = open_as_judged(s.path, s.old_info, made, failure);
    if (failure) return failure;
    if (s.old < 0) {
        // Nothing stands there any more: a new file, as the open would make it.
        s.old = open_past_leases(s.path.text,
                                 O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_CREAT, 0666);
        if (s.old < 0) return last_error();
        if (::fstat(s.old, &s.old_info) != 0) return last_error();
    }
    s.old_reader = open_for_reading(s.old, s.path, s.old_info, s.reader_failure, failure);
    return failure;
}

void keep_old_output(output_state& s) noexcept {
    s.made_by_run = false;
}

bool moved_aside_names(output_state&, std::string_view&, std::string_view&) noexcept {
    return false;  // a rename moves nothing aside
}

}  // namespace platform
