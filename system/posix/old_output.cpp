// The old output on POSIX: opened as an open for writing judges it, opened
// again for reading, and the calls a copy in place makes on it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "system/error_text.h"
#include "system/file.h"
#include "system/interruptions.h"
#include "system/output_calls.h"
#include "system/posix/attributes.h"
#include "system/posix/calls.h"
#include "system/posix/output_state.h"
#include "system/posix/signals.h"

namespace platform {

using namespace posix;

namespace {

// Whether `info`, found at the output's name by an open that may create a
// file, looks like the empty file that this open has just made. The system
// does not say whether the open made one. File systems keep times as coarse
// as 2 s (FAT).
bool made_by_this_open(const struct stat& info, const timespec& before) noexcept {
    return S_ISREG(info.st_mode) && info.st_size == 0 && info.st_nlink == 1 &&
           info.st_uid == ::geteuid() && info.st_ctim.tv_sec + 2 >= before.tv_sec;
}

// Opens the old output for writing, judged by the system as an open that
// creates or truncates the file would be judged (link protections,
// permissions, devices), but truncating nothing; fills `info`. Returns -1
// with no error where there is no old output. The system follows a dangling
// link too: the open makes the file that the link leads to, and `made` says
// so. An old output that went away between the two opens below leaves the
// empty file that the second open made; `looks` remembers that file, so the
// next look finds it made by this run. Where another file took the name
// between the two opens, `replaced` says that the look must be made again.
int open_as_judged(const path_name& target, struct stat& info, judged_looks& looks, bool& made,
                   bool& replaced, std::error_code& failure) noexcept {
    constexpr int writing = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    replaced = false;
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
        // The second open is the creating open itself, for the protections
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
            made = looks.made_any && same_file(info, looks.made_here);
            return judged;
        }
        if (made_by_this_open(info, before)) {
            looks.made_here = info;
            looks.made_any = true;
        }
        ::close(judged);
        replaced = true;
        return -1;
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
    if (!S_ISLNK(link.st_mode)) {
        replaced = true;  // a file was made at the name meanwhile
        return -1;
    }
    // The file made here is never removed by name without a look first:
    // racing runs through other links may have put their mesh there.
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

// Opens the old output again for reading, so that a copy in place can keep
// the bytes it overwrites. Returns -1 and sets `failure` where the user may
// not read the file, or `look_failure` where the system could not tell.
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
        // A refusal leaves the rename road open; any other failure is a failed look.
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

// A lock of the open file, not of the process, where the system has one.
#if defined(F_OFD_SETLK)
constexpr int lock_command = F_OFD_SETLK;
#else
constexpr int lock_command = F_SETLK;
#endif

}  // namespace

void old_output::close() noexcept {
    if (writer >= 0) ::close(writer);
    if (reader >= 0) ::close(reader);
    writer = reader = -1;
}

lock_attempt old_file_in_place::try_lock() noexcept {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(old_.writer, lock_command, &whole) == 0) return {};
    if (errno == EAGAIN || errno == EACCES || errno == EINTR) return {true, last_error()};
    // A file system that keeps no locks (ENOLCK, EINVAL): nothing to wait for.
    return {};
}
void old_file_in_place::unlock() noexcept {
    struct flock whole {};
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    ::fcntl(old_.writer, lock_command, &whole);
}
std::error_code old_file_in_place::still_at_its_name(bool& there) noexcept {
    // The name is followed through every link, as the open that found the file was.
    struct stat named;
    struct stat open;
    if (::fstat(old_.writer, &open) != 0) return last_error();
    if (::stat(old_.path.text, &named) != 0) {
        if (errno != ENOENT) return last_error();
        there = false;
        return {};
    }
    there = same_file(named, open);
    return {};
}
std::error_code old_file_in_place::size(std::uint64_t& size) noexcept {
    struct stat info;
    if (::fstat(old_.writer, &info) != 0) return last_error();
    size = static_cast<std::uint64_t>(info.st_size);
    return {};
}
std::error_code old_file_in_place::read_at(std::uint64_t at, char* into,
                                           std::size_t size) noexcept {
    if (size != 0 && old_.reader < 0) return old_.reader_failure;
    return read_exactly(old_.reader, at, into, size);
}
std::error_code old_file_in_place::write_at(std::uint64_t at, const char* bytes,
                                            std::size_t size) noexcept {
    return write_all(old_.writer, bytes, size, static_cast<off_t>(at));
}
std::error_code old_file_in_place::make_room(std::uint64_t size, std::uint64_t old_size) noexcept {
#if defined(__linux__)
    if (size > old_size && ::fallocate(old_.writer, 0, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        return last_error();
        // Where the system cannot reserve room, a write that runs out is undone.
#endif
    // On such a file system an overwrite takes new blocks before it frees the
    // old ones. No reservation covers that, so the free room must.
    if (!copies_on_write(old_.writer)) return {};
    constexpr std::uint64_t block = 4096;
    const std::uint64_t overwritten = (size < old_size ? size : old_size) + block - 1;
    std::uint64_t free = 0;
    if (const auto failure = free_room(old_.writer, free)) return failure;
    if (free < overwritten / block * block)
        return std::make_error_code(std::errc::no_space_on_device);
    return {};
}
std::error_code old_file_in_place::set_size(std::uint64_t size) noexcept {
    int result;
    do
        result = ::ftruncate(old_.writer, static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    return result == 0 ? std::error_code() : last_error();
}
std::error_code old_file_in_place::sync() noexcept {
    return platform::sync(old_.writer);
}

void close_old_output(output_state& s) noexcept {
    {
        const interruptions_held held;
        set_interrupted_made_file(nullptr);
        if (s.old.made_by_run && s.old.target.folder >= 0) {
            // Only the empty file this run made goes; another run's mesh may stand there now.
            struct stat there;
            if (::fstatat(s.old.target.folder, s.old.target.name, &there, AT_SYMLINK_NOFOLLOW) ==
                    0 &&
                same_file(there, s.old.info) && there.st_size == 0)
                ::unlinkat(s.old.target.folder, s.old.target.name, 0);
        }
    }
    s.old.close();
    if (s.old.target.folder >= 0) ::close(s.old.target.folder);
}

std::error_code open_old_output(output_state& s, std::string_view target, output_findings& findings,
                                bool final_look, bool& replaced) noexcept {
    s.seed = temporary_seed();
    if (const auto failure = s.old.path.assign(target)) return failure;
    std::error_code failure;
    {
        // The interruption handler knows of a file made through a dangling
        // link from the moment the file exists.
        const interruptions_held held;
        s.old.made_by_run = false;
        s.old.writer = open_as_judged(s.old.path, s.old.info, s.old.looks, s.old.made_by_run,
                                      replaced, failure);
        if (failure || replaced) return failure;
        findings.exists = s.old.writer >= 0;
        if (findings.exists) {
            findings.place_known =
                find_entry(s.old.writer, s.old.info, s.old.path, s.old.target, failure);
            // Where another run's rename put the file aside between the open
            // and these looks, the file has no place and no links left. The
            // file that now stands at the name is the old output, and the
            // rename road may well serve that file, where the copy road would
            // race every later rename.
            findings.hard_links = hard_links(s.old.writer, s.old.info);
            struct stat now;
            if (!failure && (!findings.place_known || findings.hard_links == 0) && !final_look &&
                ::stat(s.old.path.text, &now) == 0 && !same_file(now, s.old.info)) {
                s.old.close();
                if (s.old.target.folder >= 0) ::close(s.old.target.folder);
                s.old.target.folder = -1;
                replaced = true;
                return {};
            }
            if (s.old.made_by_run && findings.place_known) {
                s.old.made.place = s.old.target;
                s.old.made.device = s.old.info.st_dev;
                s.old.made.inode = s.old.info.st_ino;
                set_interrupted_made_file(&s.old.made);
            }
            if (failure) return failure;
        }
    }
    if (!findings.exists) return open_entry(s.old.path.text, s.old.path.size, s.old.target);
    s.old.reader =
        open_for_reading(s.old.writer, s.old.path, s.old.info, s.old.reader_failure, failure);
    return failure;
}

bool old_output_open(const output_state& s) noexcept {
    return s.old.writer >= 0;
}

bool old_output_is(const output_state& s, const input_file& listing) noexcept {
    struct stat info;
    return ::fstat(listing.handle(), &info) == 0 && same_file(info, s.old.info);
}

bool old_output_is_standard_output(const output_state& s) noexcept {
    struct stat info;
    return ::fstat(STDOUT_FILENO, &info) == 0 && same_file(info, s.old.info);
}

file_in_place& old_in_place(output_state& s) noexcept {
    return s.in_place;
}

std::error_code reopen_old_output(output_state& s, bool& replaced) noexcept {
    s.old.close();
    s.old.reader_failure = {};
    // A file made through a link now belongs to whichever run replaced it.
    s.old.made_by_run = false;
    std::error_code failure;
    bool made = false;
    s.old.writer = open_as_judged(s.old.path, s.old.info, s.old.looks, made, replaced, failure);
    if (failure || replaced) return failure;
    if (s.old.writer < 0) {
        // Nothing stands at the name now: make a new file, as the open would.
        s.old.writer = open_past_leases(
            s.old.path.text, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_CREAT, 0666);
        if (s.old.writer < 0) return last_error();
        if (::fstat(s.old.writer, &s.old.info) != 0) return last_error();
    }
    s.old.reader =
        open_for_reading(s.old.writer, s.old.path, s.old.info, s.old.reader_failure, failure);
    return failure;
}

void keep_old_output(output_state& s) noexcept {
    s.old.made_by_run = false;
}

}  // namespace platform
