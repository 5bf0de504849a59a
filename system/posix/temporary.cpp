// The temporary on POSIX: made beside the output, written, given the old
// output's attributes and renamed into its place, or read back for a copy
// in place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "system/file.h"
#include "system/interruptions.h"
#include "system/output_calls.h"
#include "system/posix/attributes.h"
#include "system/posix/calls.h"
#include "system/posix/output_state.h"
#include "system/posix/signals.h"
#include "text/temporary_name.h"

namespace platform {

using namespace posix;

std::error_code temporary_read_back::read_at(std::uint64_t at, char* into,
                                             std::size_t size) noexcept {
    return read_exactly(own_ >= 0 ? own_ : temporary_.fd, at, into, size);
}

std::error_code temporary_read_back::sync() noexcept {
    return platform::sync(temporary_.fd);
}

std::error_code temporary_read_back::read_afresh() noexcept {
    if (const auto failure = sync()) return failure;
    if (own_ < 0) own_ = ::open(open_file_path(temporary_.fd).text, O_RDONLY | O_CLOEXEC);
    return {};
}

void temporary_read_back::forget() noexcept {
    if (own_ >= 0) ::close(own_);
    own_ = -1;
}

namespace {

// Gives the temporary a name of its own beside the output, drawn from the
// run's seed. `take` makes a file or a link at the drawn name and returns 0,
// or the errno it failed with: EEXIST where the name is another file's.
// Returns the last errno, or 0 once the temporary has a name; from then on
// an interruption removes it.
template <class Take>
int name_temporary(output_state& s, Take take) noexcept {
    text::temporary_name<char> names(s.temporary.entry.name, std::strlen(s.temporary.entry.name),
                                     sizeof s.temporary.entry.name, 0, name_limit, s.seed);
    int refused = names.ready() ? EEXIST : ENAMETOOLONG;
    const interruptions_held held;
    text::draw_names(names, [&] {
        refused = take();
        return refused != EEXIST;
    });
    if (refused == 0) {
        s.temporary.named = true;
        set_interrupted_temporary(&s.temporary.entry);
    }
    return refused;
}

}  // namespace

output_state* make_output_state() noexcept {
    return new (std::nothrow) output_state;
}

void drop_output_state(output_state* state) noexcept {
    if (state == nullptr) return;
    output_state& s = *state;
    remove_temporary(s);
    close_old_output(s);
    delete state;
}

std::error_code make_temporary(output_state& s, output_findings& findings, bool& made) noexcept {
    made = false;
    if (s.old.target.folder < 0) return {};  // the place is unknown: the mesh waits in memory
    s.temporary.entry.folder = s.old.target.folder;
    std::memcpy(s.temporary.entry.name, s.old.target.name, sizeof s.temporary.entry.name);
    const bool names_stay = keeps_every_name(s.old.target.folder);
    if (!findings.exists || !names_stay) s.temporary.fd = open_unnamed(s.old.target.folder);
    if (s.temporary.fd < 0 && !names_stay) {
        const int refused = name_temporary(s, [&] {
            // The temporary of an old output takes the old file's attributes
            // later; a new output's are the system's, as for the open that
            // would have made it.
            s.temporary.fd =
                ::openat(s.temporary.entry.folder, s.temporary.entry.name,
                         O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, findings.exists ? 0600 : 0666);
            return s.temporary.fd >= 0 ? 0 : errno;
        });
        if (refused != 0 && !findings.exists) return {refused, std::generic_category()};
    }
    if (s.temporary.fd < 0 && !findings.exists) {
        // A folder that keeps every name would keep the temporary's too.
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    if (s.temporary.named && !findings.exists) {
        // Nobody may read the mesh through its temporary until it is complete.
        struct stat info;
        if (::fstat(s.temporary.fd, &info) == 0) {
            s.temporary.made_mode = info.st_mode & 07777;
            s.temporary.made_private = ::fchmod(s.temporary.fd, s.temporary.made_mode & 0700) == 0;
        }
    }
    findings.temporary_beside = s.temporary.fd >= 0 && !names_stay;
    made = s.temporary.fd >= 0;
    return {};
}

std::error_code write_temporary(output_state& s, const char* bytes, std::size_t size) noexcept {
    const auto at = static_cast<off_t>(s.temporary.written);
    s.temporary.written += size;
    if (const auto failure = write_all(s.temporary.fd, bytes, size)) return failure;
#if defined(__linux__)
    // The disk starts writing each block while the next is converted, so
    // the sync at the end waits for little more than the last block. This is
    // only a hint: the sync reports whatever goes wrong.
    ::sync_file_range(s.temporary.fd, at, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
    (void)at;
#endif
    return {};
}

std::error_code complete_temporary(output_state& s, output_findings& findings) noexcept {
    if (findings.exists)
        findings.everything_kept = give_old_attributes(s.temporary.fd, s.old.writer, s.old.info);
    if (s.temporary.made_private && ::fchmod(s.temporary.fd, s.temporary.made_mode) != 0 &&
        !keeps_no_modes(errno))
        return last_error();
    s.temporary.made_private = false;
    return {};
}

put_outcome rename_into_place(output_state& s, const output_findings& findings,
                              std::error_code& failure) noexcept {
    if ((failure = sync(s.temporary.fd))) return put_outcome::failed;
    int refused = 0;
    if (!s.temporary.named && !findings.exists) {
        // A new output takes the name at once, unless another file took it meanwhile.
        refused = link_unnamed(s.temporary.fd, s.old.target.folder, s.old.target.name);
        if (refused == 0) {
            failure = sync_folder(s.old.target.folder, s.temporary.fd);
            return put_outcome::done;
        }
        if (refused != EEXIST) {
            failure = {refused, std::generic_category()};
            return put_outcome::failed;
        }
    }
    if (!s.temporary.named) {
        // The temporary needs a name for a moment, to be renamed over the target.
        refused = name_temporary(s, [&] {
            return link_unnamed(s.temporary.fd, s.temporary.entry.folder, s.temporary.entry.name);
        });
    }
    // The old output is closed before it loses its name: some file systems
    // (exFAT through FUSE) fail, and even stop, on a rename over an open file.
    if (refused == 0) s.old.close();
    if (refused == 0) {
        const interruptions_held held;
        if (::renameat(s.temporary.entry.folder, s.temporary.entry.name, s.old.target.folder,
                       s.old.target.name) == 0) {
            set_interrupted_temporary(nullptr);
            s.temporary.named = false;
        } else {
            refused = errno;
        }
    }
    if (refused == 0) {
        // The folder is synced so that a power loss keeps the new name.
        failure = sync_folder(s.old.target.folder, s.temporary.fd);
        return put_outcome::done;
    }
    failure = {refused, std::generic_category()};
    return findings.exists ? put_outcome::copy_instead : put_outcome::failed;
}

positioned_reader& temporary_reader(output_state& s) noexcept {
    return s.reader;
}

void remove_temporary(output_state& s) noexcept {
    s.reader.forget();
    const interruptions_held held;
    if (s.temporary.fd >= 0) {
        ::close(s.temporary.fd);
        if (s.temporary.named) ::unlinkat(s.temporary.entry.folder, s.temporary.entry.name, 0);
    }
    s.temporary.fd = -1;
    s.temporary.named = false;
    set_interrupted_temporary(nullptr);
}

bool moved_aside_names(output_state&, std::string_view&, std::string_view&) noexcept {
    return false;  // a rename moves nothing aside
}

}  // namespace platform
