// The temporary on Windows: made beside the output, written, put in the old
// output's place by ReplaceFileW or at a new output's name, or read back for
// a copy in place; and the folder they stand in.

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
#include "system/windows/calls.h"
#include "system/windows/interruptions.h"
#include "system/windows/output_state.h"
#include "text/temporary_name.h"
#include "text/utf.h"
#include "text/windows_rules.h"

namespace platform::windows {

void temporary_file::close() noexcept {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

}  // namespace platform::windows

namespace platform {

using namespace windows;

namespace {

// Gives the replaced file back its attributes and its creation time, which
// ReplaceFileW may not keep everywhere (under Wine it keeps neither).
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

}  // namespace

bool folder_unchanged(output_state& s) noexcept {
    if (s.folder.handle == INVALID_HANDLE_VALUE) return true;
    const HANDLE now = open_folder_of(s.old.path, s.scratch);
    if (now == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same =
        GetFileInformationByHandle(now, &info) && identity_of(info) == s.folder.identity;
    CloseHandle(now);
    return same;
}

output_state* make_output_state() noexcept {
    return new (std::nothrow) output_state;
}

void drop_output_state(output_state* state) noexcept {
    if (state == nullptr) return;
    // Once moved aside, the temporary holds the only copy of the new mesh.
    if (!state->temporary.moved_aside) remove_temporary(*state);
    state->temporary.close();
    state->old.close();
    if (state->folder.handle != INVALID_HANDLE_VALUE) CloseHandle(state->folder.handle);
    delete state;
}

std::error_code make_temporary(output_state& s, output_findings& findings, bool& made) noexcept {
    s.folder.handle = open_folder_of(s.old.path, s.scratch);
    BY_HANDLE_FILE_INFORMATION folder{};
    if (s.folder.handle != INVALID_HANDLE_VALUE &&
        !GetFileInformationByHandle(s.folder.handle, &folder)) {
        CloseHandle(s.folder.handle);
        s.folder.handle = INVALID_HANDLE_VALUE;
    }
    s.folder.identity = identity_of(folder);
    const interruptions_held held;
    s.temporary.handle =
        create_beside(s.old.path, s.temporary.path, s.seed, GENERIC_READ | GENERIC_WRITE | DELETE);
    made = s.temporary.handle != INVALID_HANDLE_VALUE;
    s.temporary.there = made;
    if (made) set_interrupted_temporary(s.temporary.path.text);
    findings.temporary_beside = made;
    // A new output is made only through its temporary. An old output can
    // still take the mesh in place, so the mesh waits in memory meanwhile.
    if (!made && !findings.exists) return last_error();
    return {};
}

std::error_code write_temporary(output_state& s, const char* bytes, std::size_t size) noexcept {
    const std::uint64_t at = s.temporary.written;
    s.temporary.written += size;
    return write_exactly(s.temporary.handle, at, bytes, size);
}

std::error_code complete_temporary(output_state& s, output_findings& findings) noexcept {
    // ReplaceFileW keeps the old file's security and attributes, and
    // restore_attributes() gives back the rest once the mesh is in place.
    findings.everything_kept = true;
    return FlushFileBuffers(s.temporary.handle) ? std::error_code() : last_error();
}

namespace {

// Puts the complete temporary over the old output with ReplaceFileW. The
// old file moves for a moment to a backup name of the run's own, so that
// every outcome is known and the only copy of either mesh is never deleted.
put_outcome replace_old(output_state& s, std::error_code& failure) noexcept {
    const wchar_t* const target = s.old.path.text;
    const wchar_t* const temporary = s.temporary.path.text;
    put_outcome outcome = put_outcome::copy_instead;
    unsigned tried = 0;
    wait_while(settle_patience, [&] {
        // Only the backup's name is needed, so the empty file that reserved it goes again.
        const HANDLE held = create_beside(s.old.path, s.temporary.backup, s.seed + ++tried, DELETE);
        if (held == INVALID_HANDLE_VALUE) return false;
        CloseHandle(held);
        DeleteFileW(s.temporary.backup.text);
        if (ReplaceFileW(target, temporary, s.temporary.backup.text,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            DeleteFileW(s.temporary.backup.text);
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
                DeleteFileW(s.temporary.backup.text);
                outcome = put_outcome::done;
                return false;
            }
            failure = last_error();
            // Neither file could be moved: both stay, under the names reported.
            if (!MoveFileExW(s.temporary.backup.text, target, MOVEFILE_WRITE_THROUGH))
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
        error = MoveFileExW(s.temporary.path.text, s.old.path.text,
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
    s.temporary.close();
    // ReplaceFileW opens the old file itself.
    s.old.close();
    const put_outcome outcome = findings.exists ? replace_old(s, failure) : move_new(s, failure);
    if (outcome == put_outcome::done || outcome == put_outcome::moved_aside) {
        s.temporary.there = false;
        s.temporary.moved_aside = outcome == put_outcome::moved_aside;
        set_interrupted_temporary(nullptr);
    }
    if (outcome == put_outcome::done && findings.exists)
        restore_attributes(s.old.path.text, s.old.info);
    if (outcome != put_outcome::copy_instead || !findings.exists) return outcome;
    // The copy in place follows: the old file is opened again as an open
    // would open it, and the temporary is opened again to be read back.
    s.old.handle = open_as_judged(s.old.path.text, s.old.readable);
    if (s.old.handle == nullptr) {
        s.old.handle = INVALID_HANDLE_VALUE;
        failure = last_error();
        return put_outcome::failed;
    }
    if (!GetFileInformationByHandle(s.old.handle, &s.old.info)) {
        failure = last_error();
        return put_outcome::failed;
    }
    s.temporary.handle =
        CreateFileW(s.temporary.path.text, GENERIC_READ | DELETE, FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.temporary.handle == INVALID_HANDLE_VALUE) {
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
    // The temporary is removed through its handle, wherever its folder has gone.
    FILE_DISPOSITION_INFO gone{TRUE};
    if (s.temporary.there && s.temporary.handle != INVALID_HANDLE_VALUE &&
        SetFileInformationByHandle(s.temporary.handle, FileDispositionInfo, &gone, sizeof gone))
        s.temporary.there = false;
    s.temporary.close();
    if (s.temporary.there && folder_unchanged(s)) DeleteFileW(s.temporary.path.text);
    s.temporary.there = false;
    set_interrupted_temporary(nullptr);
}

bool moved_aside_names(output_state& s, std::string_view& old_name,
                       std::string_view& new_name) noexcept {
    if (!s.temporary.moved_aside) return false;
    const auto shown = [](const wide_path& path, char* into, std::size_t room) {
        char16_t buffer[max_path];
        const std::u16string_view text = text::shown_path(
            {reinterpret_cast<const char16_t*>(path.text), path.size}, buffer, max_path);
        const std::size_t bytes = text::utf16_to_utf8(text, into, room);
        return std::string_view(into, bytes == text::no_room ? 0 : bytes);
    };
    old_name = shown(s.temporary.backup, s.old_shown, sizeof s.old_shown);
    new_name = shown(s.temporary.path, s.new_shown, sizeof s.new_shown);
    return true;
}

}  // namespace platform
