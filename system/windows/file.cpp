// The output on Windows: the old output opened as an open for writing judges it,
// the temporary beside it, and the calls that put the mesh in its place.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "base/malloc_memory.h"
#include "system/error_text.h"
#include "system/file.h"
#include "system/interruptions.h"
#include "system/io_loops.h"
#include "system/output_calls.h"
#include "system/patience.h"
#include "system/replacement.h"
#include "system/windows/calls.h"
#include "system/windows/interruptions.h"
#include "text/temporary_name.h"
#include "text/utf.h"
#include "text/windows_rules.h"

namespace platform {

using namespace windows;

namespace {

// Opens an old output for writing as the create-or-truncate open would,
// without truncating it: nullptr with ERROR_FILE_NOT_FOUND where there is none.
// It is opened for reading too where the user may, so that a copy in place
// can keep the bytes it overwrites (`readable`).
HANDLE open_as_judged(const wchar_t* target, bool& readable) noexcept {
    constexpr DWORD writing = GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    readable = true;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    wait_while(settle_patience, [&] {
        for (;;) {
            const DWORD access = readable ? writing | GENERIC_READ : writing;
            file = CreateFileW(target, access, share_all, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            if (error != ERROR_ACCESS_DENIED || !readable) break;
            readable = false;
        }
        return error == ERROR_SHARING_VIOLATION;
    });
    if (file != INVALID_HANDLE_VALUE) return file;
    SetLastError(error);
    return nullptr;
}

OVERLAPPED at_offset(std::uint64_t at) noexcept {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    return where;
}

// At most a gigabyte a call: a DWORD counts the bytes.
DWORD asked(std::size_t left) noexcept {
    return static_cast<DWORD>(left < 1u << 30 ? left : 1u << 30);
}

std::error_code read_exactly(HANDLE file, std::uint64_t at, char* into, std::size_t size) noexcept {
    return move_all(size, {ERROR_HANDLE_EOF, std::system_category()},
                    [&](std::size_t done, std::size_t left, std::size_t& moved) {
                        OVERLAPPED where = at_offset(at + done);
                        DWORD got = 0;
                        if (!ReadFile(file, into + done, asked(left), &got, &where))
                            return last_error();
                        moved = got;
                        return std::error_code();
                    });
}

std::error_code write_exactly(HANDLE file, std::uint64_t at, const char* bytes,
                              std::size_t size) noexcept {
    return move_all(size, {ERROR_DISK_FULL, std::system_category()},
                    [&](std::size_t done, std::size_t left, std::size_t& moved) {
                        OVERLAPPED where = at_offset(at + done);
                        DWORD put = 0;
                        if (!WriteFile(file, bytes + done, asked(left), &put, &where))
                            return last_error();
                        moved = put;
                        return std::error_code();
                    });
}

// The temporary, read back for a copy in place.
class windows_reader final : public positioned_reader {
  public:
    explicit windows_reader(const HANDLE& file) noexcept : file_(file) {}
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        return read_exactly(file_, at, into, size);
    }
    std::error_code sync() noexcept override {
        return FlushFileBuffers(file_) ? std::error_code() : last_error();
    }

  private:
    const HANDLE& file_;
};

// The old output's own calls, for the copy in place's rules.
class windows_file_in_place final : public file_in_place {
  public:
    windows_file_in_place(const HANDLE& file, const bool& readable, const wchar_t* name) noexcept
        : file_(file), readable_(readable), name_(name) {}

    lock_attempt try_lock() noexcept override {
        OVERLAPPED whole{};
        if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole))
            return {};
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return {true, {static_cast<int>(ERROR_LOCK_VIOLATION), std::system_category()}};
        return {};  // a file system that keeps no locks: nothing to wait for
    }
    void unlock() noexcept override {
        OVERLAPPED whole{};
        UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &whole);
    }
    std::error_code still_at_its_name(bool& there) noexcept override {
        BY_HANDLE_FILE_INFORMATION open{};
        if (!GetFileInformationByHandle(file_, &open)) return last_error();
        const HANDLE named = CreateFileW(name_, FILE_READ_ATTRIBUTES, share_all, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (named == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return last_error();
            there = false;
            return {};
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool looked = GetFileInformationByHandle(named, &info) != FALSE;
        CloseHandle(named);
        if (!looked) return last_error();
        there = identity_of(info) == identity_of(open);
        return {};
    }
    std::error_code size(std::uint64_t& size) noexcept override {
        LARGE_INTEGER now{};
        if (!GetFileSizeEx(file_, &now)) return last_error();
        size = static_cast<std::uint64_t>(now.QuadPart);
        return {};
    }
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        if (size != 0 && !readable_) return {ERROR_ACCESS_DENIED, std::system_category()};
        return read_exactly(file_, at, into, size);
    }
    std::error_code write_at(std::uint64_t at, const char* bytes,
                             std::size_t size) noexcept override {
        return write_exactly(file_, at, bytes, size);
    }
    // A file's end moved out takes its room at once on Windows's own file
    // systems, so a full disk shows before a byte changes; none of them
    // copies an overwrite.
    std::error_code make_room(std::uint64_t size, std::uint64_t old_size) noexcept override {
        return size > old_size ? set_size(size) : std::error_code();
    }
    std::error_code set_size(std::uint64_t size) noexcept override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFileInformationByHandle(file_, FileEndOfFileInfo, &end, sizeof end))
            return last_error();
        return {};
    }
    std::error_code sync() noexcept override {
        return FlushFileBuffers(file_) ? std::error_code() : last_error();
    }

  private:
    const HANDLE& file_;
    const bool& readable_;
    const wchar_t* name_;
};

// Gives the replaced file back what ReplaceFileW may not keep everywhere
// (under Wine it keeps none of it): its attributes and its creation time.
void restore_attributes(const wchar_t* target, const BY_HANDLE_FILE_INFORMATION& old) noexcept {
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD now = GetFileAttributesW(target);
    if (now != INVALID_FILE_ATTRIBUTES && (now & kept) != (old.dwFileAttributes & kept)) {
        constexpr DWORD normal = FILE_ATTRIBUTE_NORMAL;
        const DWORD wanted = ((now & ~kept) | (old.dwFileAttributes & kept)) & ~normal;
        SetFileAttributesW(target, wanted == 0 ? normal : wanted);
    }
    const HANDLE file = CreateFileW(target, FILE_WRITE_ATTRIBUTES, share_all, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        SetFileTime(file, &old.ftCreationTime, nullptr, nullptr);
        CloseHandle(file);
    }
}

}  // namespace

struct output_state : path_pair {
    // first: the target, at the end of any links; second: the temporary
    wide_path backup;  // where ReplaceFileW moves the old file for a moment
    HANDLE temporary = INVALID_HANDLE_VALUE;
    bool temporary_there = false;  // a file stands at the temporary's name
    std::uint64_t written = 0;
    HANDLE old = INVALID_HANDLE_VALUE;  // the old output, open for writing
    bool old_readable = false;
    BY_HANDLE_FILE_INFORMATION old_info{};
    // The old mesh and the new one stand under the backup's and the
    // temporary's names, where neither could be moved back.
    bool moved_aside = false;
    std::uint64_t seed = 0;
    // The output's folder, opened once its place is known, so that a folder
    // that another program moves or swaps for a link during the run is told
    // from the one the run began in: the mesh never goes where such a link
    // leads, and nothing is removed there.
    HANDLE folder = INVALID_HANDLE_VALUE;
    file_identity folder_identity{};
    wide_path scratch;
    windows_reader reader{temporary};
    windows_file_in_place in_place{old, old_readable, first.text};
    // The kept-apart names as a user reads them, in UTF-8, whole.
    char old_shown[3 * max_path];
    char new_shown[3 * max_path];

    void close_old() noexcept {
        if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
        old = INVALID_HANDLE_VALUE;
    }
    void close_temporary() noexcept {
        if (temporary != INVALID_HANDLE_VALUE) CloseHandle(temporary);
        temporary = INVALID_HANDLE_VALUE;
    }
};

namespace {

// The folder that holds `file`, opened to be told by its identity.
HANDLE open_folder_of(const wide_path& file, wide_path& scratch) noexcept {
    scratch = file;
    std::size_t end = last_component_start(scratch);
    // A drive's root keeps its backslash.
    if (end > 1 && scratch.text[end - 2] != L':') --end;
    scratch.text[end] = L'\0';
    scratch.size = end;
    return CreateFileW(scratch.text, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether the output's path still leads to the folder the run began in;
// true where that folder could not be opened to tell.
bool folder_unchanged(output_state& s) noexcept {
    if (s.folder == INVALID_HANDLE_VALUE) return true;
    const HANDLE now = open_folder_of(s.first, s.scratch);
    if (now == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same =
        GetFileInformationByHandle(now, &info) && identity_of(info) == s.folder_identity;
    CloseHandle(now);
    return same;
}

}  // namespace

output_state* make_output_state() noexcept {
    return new (std::nothrow) output_state;
}

void drop_output_state(output_state* state) noexcept {
    if (state == nullptr) return;
    // Kept apart, the temporary holds the only copy of the new mesh.
    if (!state->moved_aside) remove_temporary(*state);
    state->close_temporary();
    state->close_old();
    if (state->folder != INVALID_HANDLE_VALUE) CloseHandle(state->folder);
    delete state;
}

std::error_code open_old_output(output_state& s, std::string_view target,
                                output_findings& findings) noexcept {
    s.seed = temporary_seed();
    wide_path& final_target = s.first;
    wide_path& scratch = s.second;
    if (const auto failure = full_path(target, final_target, scratch)) return failure;

    // Refused before anything is made, as the open would refuse it: the
    // temporary's name is cut to fit and would not tell.
    if (final_target.size - last_component_start(final_target) > component_limit) {
        return {ERROR_FILENAME_EXCED_RANGE, std::system_category()};
    }
    const DWORD attributes = GetFileAttributesW(final_target.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Anything but "there is none" is a look that failed.
        return GetLastError() == ERROR_FILE_NOT_FOUND ? std::error_code() : last_error();
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        // Judged as an open for writing would judge it.
        return std::make_error_code(std::errc::permission_denied);
    }
    const HANDLE old = open_as_judged(final_target.text, s.old_readable);
    if (old == nullptr)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? std::error_code() : last_error();
    s.old = old;
    findings.exists = true;
    if (GetFileType(s.old) != FILE_TYPE_DISK) return not_a_regular_file();
    if (!GetFileInformationByHandle(s.old, &s.old_info)) return last_error();
    findings.hard_links = s.old_info.nNumberOfLinks;
    findings.links_shown = !links_hidden_by_the_system();
    // A name typed as another file's short name would replace that file.
    if (reached_by_short_name(s.old, final_target, scratch)) return is_another_files_short_name();
    // Written through a link, as an open would: the file at its end is
    // replaced, under its own name's letters.
    const DWORD size = GetFinalPathNameByHandleW(s.old, scratch.text, max_path,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    findings.place_known = size != 0 && size < max_path;
    if (findings.place_known) {
        scratch.size = size;
        final_target = scratch;
    }
    return {};
}

bool old_output_is(const output_state& s, const input_file& listing) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(listing.handle(), &info) &&
           identity_of(info) == identity_of(s.old_info);
}

bool old_output_is_standard_output(const output_state& s) noexcept {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE ||
        GetFileType(output) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(output, &info))
        return identity_of(info) == identity_of(s.old_info);
    // A handle opened to append alone may not read its file's attributes.
    const HANDLE looked = ReOpenFile(output, FILE_READ_ATTRIBUTES, share_all, 0);
    if (looked == INVALID_HANDLE_VALUE) return false;
    const bool same =
        GetFileInformationByHandle(looked, &info) && identity_of(info) == identity_of(s.old_info);
    CloseHandle(looked);
    return same;
}

std::error_code make_temporary(output_state& s, output_findings& findings, bool& made) noexcept {
    s.folder = open_folder_of(s.first, s.scratch);
    BY_HANDLE_FILE_INFORMATION folder{};
    if (s.folder != INVALID_HANDLE_VALUE && !GetFileInformationByHandle(s.folder, &folder)) {
        CloseHandle(s.folder);
        s.folder = INVALID_HANDLE_VALUE;
    }
    s.folder_identity = identity_of(folder);
    const interruptions_held held;
    s.temporary = create_beside(s.first, s.second, s.seed, GENERIC_READ | GENERIC_WRITE | DELETE);
    made = s.temporary != INVALID_HANDLE_VALUE;
    s.temporary_there = made;
    if (made) set_interrupted_temporary(s.second.text);
    findings.temporary_beside = made;
    // A new output is made only through its temporary; an old one can still
    // take the mesh in place, so it is held in memory meanwhile.
    if (!made && !findings.exists) return last_error();
    return {};
}

std::error_code write_temporary(output_state& s, const char* bytes, std::size_t size) noexcept {
    const std::uint64_t at = s.written;
    s.written += size;
    return write_exactly(s.temporary, at, bytes, size);
}

std::error_code complete_temporary(output_state& s, output_findings& findings) noexcept {
    // ReplaceFileW keeps the old file's security and attributes, and the rest
    // is given back once it is in place.
    findings.everything_kept = true;
    return FlushFileBuffers(s.temporary) ? std::error_code() : last_error();
}

namespace {

// Puts the complete temporary over the old output with ReplaceFileW, the old
// file moved for a moment to a backup name of our own so that every outcome
// is known and the only copy of either mesh is never deleted.
put_outcome replace_old(output_state& s, std::error_code& failure) noexcept {
    const wchar_t* const target = s.first.text;
    const wchar_t* const temporary = s.second.text;
    put_outcome outcome = put_outcome::copy_instead;
    unsigned tried = 0;
    wait_while(settle_patience, [&] {
        // Only a name is needed: the empty file made to hold it goes again.
        const HANDLE held = create_beside(s.first, s.backup, s.seed + ++tried, DELETE);
        if (held == INVALID_HANDLE_VALUE) return false;
        CloseHandle(held);
        DeleteFileW(s.backup.text);
        if (ReplaceFileW(target, temporary, s.backup.text, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                         nullptr)) {
            DeleteFileW(s.backup.text);
            outcome = put_outcome::done;
            return false;
        }
        const DWORD error = GetLastError();
        // Both files kept their names: nothing moved.
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) return false;
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file stands at the backup name and the new one is still
            // the temporary: put the new one in place, or the old one back.
            if (MoveFileExW(temporary, target, MOVEFILE_WRITE_THROUGH)) {
                DeleteFileW(s.backup.text);
                outcome = put_outcome::done;
                return false;
            }
            failure = last_error();
            // Neither could be moved: both stay, under the names reported.
            if (!MoveFileExW(s.backup.text, target, MOVEFILE_WRITE_THROUGH))
                outcome = put_outcome::moved_aside;
            return false;
        }
        return passes_soon(error);
    });
    return outcome;
}

// Puts the complete temporary at the name of a new output. Racing runs may
// have put theirs there meanwhile: the last complete mesh wins.
put_outcome move_new(output_state& s, std::error_code& failure) noexcept {
    DWORD error = 0;
    wait_while(settle_patience, [&] {
        error = MoveFileExW(s.second.text, s.first.text,
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                    ? 0
                    : GetLastError();
        return error != 0 && passes_soon(error);
    });
    if (error == 0) return put_outcome::done;
    failure = {static_cast<int>(error), std::system_category()};
    return put_outcome::failed;
}

}  // namespace

put_outcome rename_into_place(output_state& s, const output_findings& findings,
                              std::error_code& failure) noexcept {
    const interruptions_held held;
    if (!folder_unchanged(s)) {
        failure = folder_moved();
        return put_outcome::failed;
    }
    s.close_temporary();
    // ReplaceFileW opens the old file itself.
    s.close_old();
    const put_outcome outcome = findings.exists ? replace_old(s, failure) : move_new(s, failure);
    if (outcome == put_outcome::done || outcome == put_outcome::moved_aside) {
        s.temporary_there = false;
        s.moved_aside = outcome == put_outcome::moved_aside;
        set_interrupted_temporary(nullptr);
    }
    if (outcome == put_outcome::done && findings.exists)
        restore_attributes(s.first.text, s.old_info);
    if (outcome != put_outcome::copy_instead || !findings.exists) return outcome;
    // The copy in place, through the old file opened again as an open would,
    // from the temporary opened again to be read back.
    s.old = open_as_judged(s.first.text, s.old_readable);
    if (s.old == nullptr) {
        s.old = INVALID_HANDLE_VALUE;
        failure = last_error();
        return put_outcome::failed;
    }
    if (!GetFileInformationByHandle(s.old, &s.old_info)) {
        failure = last_error();
        return put_outcome::failed;
    }
    s.temporary = CreateFileW(s.second.text, GENERIC_READ | DELETE, FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.temporary == INVALID_HANDLE_VALUE) {
        failure = last_error();
        return put_outcome::failed;
    }
    return put_outcome::copy_instead;
}

positioned_reader& temporary_reader(output_state& s) noexcept {
    return s.reader;
}

void remove_temporary(output_state& s) noexcept {
    const interruptions_held held;
    // Through the open file, wherever its folder has gone meanwhile.
    FILE_DISPOSITION_INFO gone{TRUE};
    if (s.temporary_there && s.temporary != INVALID_HANDLE_VALUE &&
        SetFileInformationByHandle(s.temporary, FileDispositionInfo, &gone, sizeof gone))
        s.temporary_there = false;
    s.close_temporary();
    if (s.temporary_there && folder_unchanged(s)) DeleteFileW(s.second.text);
    s.temporary_there = false;
    set_interrupted_temporary(nullptr);
}

file_in_place& old_in_place(output_state& s) noexcept {
    return s.in_place;
}

std::error_code reopen_old_output(output_state& s) noexcept {
    s.close_old();
    if (!folder_unchanged(s)) return folder_moved();
    HANDLE old = open_as_judged(s.first.text, s.old_readable);
    if (old == nullptr && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // Nothing stands there any more: a new file, as the open would make it.
        s.old_readable = true;
        old = CreateFileW(s.first.text, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                          share_all, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (old == INVALID_HANDLE_VALUE) old = nullptr;
    }
    if (old == nullptr) return last_error();
    s.old = old;
    return GetFileInformationByHandle(s.old, &s.old_info) ? std::error_code() : last_error();
}

void keep_old_output(output_state& s) noexcept {
    // Some file systems move the creation time on a write.
    if (s.old != INVALID_HANDLE_VALUE)
        SetFileTime(s.old, &s.old_info.ftCreationTime, nullptr, nullptr);
}

bool moved_aside_names(output_state& s, std::string_view& old_name,
                       std::string_view& new_name) noexcept {
    if (!s.moved_aside) return false;
    const auto shown = [](const wide_path& path, char* into, std::size_t room) {
        char16_t buffer[max_path];
        const std::u16string_view text = text::shown_path(
            {reinterpret_cast<const char16_t*>(path.text), path.size}, buffer, max_path);
        const std::size_t bytes = text::utf16_to_utf8(text, into, room);
        return std::string_view(into, bytes == text::no_room ? 0 : bytes);
    };
    old_name = shown(s.backup, s.old_shown, sizeof s.old_shown);
    new_name = shown(s.second, s.new_shown, sizeof s.new_shown);
    return true;
}

}  // namespace platform
