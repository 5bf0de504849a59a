#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/malloc_memory.h"
#include "system/error_text.h"
#include "system/file.h"
#include "system/mesh_in_memory.h"
#include "system/replacement.h"
#include "system/windows/calls.h"
#include "system/windows/interruptions.h"
#include "text/temporary_name.h"
#include "text/utf.h"
#include "text/windows_rules.h"

namespace platform {

using namespace windows;

std::error_code input_file::open(std::string_view path) noexcept {
    close();
    const std::unique_ptr<path_pair> paths(new (std::nothrow) path_pair);
    if (!paths) return std::make_error_code(std::errc::not_enough_memory);
    if (const auto failure = full_path(path, paths->first, paths->second)) return failure;
    HANDLE file = INVALID_HANDLE_VALUE;
    // An exporter may hold the listing it has just saved for a moment longer.
    for (int tried = 0;; ++tried) {
        file = CreateFileW(paths->first.text, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
            tried == settle_tries)
            return last_error();
        Sleep(settle_pause_ms);
    }
    // A device or a pipe is no listing; a directory does not open at all.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return not_a_regular_file();
    }
    file_ = file;
    open_ = true;
    return {};
}

bool names_no_readable_file(std::error_code failure) noexcept {
    if (failure == not_a_regular_file()) return true;
    if (failure.category() == std::generic_category()) {
        // What the name's own checks refuse before the system is asked.
        return failure == std::errc::invalid_argument || failure == std::errc::filename_too_long;
    }
    if (failure.category() != std::system_category()) return false;
    switch (static_cast<DWORD>(failure.value())) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_CANT_RESOLVE_FILENAME:  // a loop of links
            return true;
        default:
            return false;
    }
}

byte_source::read_result input_file::read(char* into, std::size_t capacity) noexcept {
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(capacity < 1u << 30 ? capacity : 1u << 30);
    if (!ReadFile(file_, into, asked, &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF)
            return {0, {}};
        return {0, last_error()};
    }
    return {got, {}};
}

void input_file::close() noexcept {
    if (open_) CloseHandle(file_);
    open_ = false;
}

output_file::output_file() noexcept = default;

output_file::~output_file() {
    discard();
}

namespace {

// Opens an old output for writing as the create-or-truncate open would,
// without truncating it: nullptr with ERROR_FILE_NOT_FOUND where there is none.
// It is opened for reading too where the user may, so that a copy in place
// can keep the bytes it overwrites (`readable`).
HANDLE open_old_output(const wchar_t* target, bool& readable) noexcept {
    constexpr DWORD writing = GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    readable = true;
    for (int tried = 0;; ++tried) {
        const DWORD access = readable ? writing | GENERIC_READ : writing;
        const HANDLE file = CreateFileW(target, access, share_all, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && readable) {
            readable = false;
            continue;
        }
        if (error != ERROR_SHARING_VIOLATION || tried == settle_tries) return nullptr;
        Sleep(settle_pause_ms);
    }
}

}  // namespace

struct output_file::state : path_pair {
    // first: the target, at the end of any links; second: the temporary
    wide_path backup;  // where ReplaceFileW moves the old file for a moment
    HANDLE temporary = INVALID_HANDLE_VALUE;
    HANDLE old = INVALID_HANDLE_VALUE;  // the old output, open for writing
    bool old_readable = false;
    BY_HANDLE_FILE_INFORMATION old_info{};
    // The old mesh and the new one stand under the backup's and the
    // temporary's names, where neither could be moved back.
    bool kept_apart = false;
    output_facts facts;
    mesh_checksum written;  // of the mesh, where an old output may take it in place
    mesh_in_memory memory;  // the mesh, where no temporary could be made
    std::uint64_t size = 0;
    std::uint64_t seed = 0;
    // The kept-apart names as a user reads them, in UTF-8, whole.
    char old_shown[3 * max_path];
    char new_shown[3 * max_path];

    ~state() {
        if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
    }
};

std::error_code output_file::create(std::string_view target, const input_file& source) noexcept {
    discard();
    state_.reset(new (std::nothrow) state);
    if (!state_) return std::make_error_code(std::errc::not_enough_memory);
    state& s = *state_;
    s.seed = temporary_seed();
    wide_path& final_target = s.first;
    wide_path& temporary = s.second;
    if (const auto failure = full_path(target, final_target, temporary)) return failure;

    // Refused before anything is made, as the open would refuse it: the
    // temporary's name is cut to fit and would not tell.
    if (final_target.size - last_component_start(final_target) > component_limit) {
        return {ERROR_FILENAME_EXCED_RANGE, std::system_category()};
    }

    const DWORD attributes = GetFileAttributesW(final_target.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Anything but "there is none" is a look that failed.
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return std::make_error_code(std::errc::is_a_directory);
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
        // Judged as an open for writing would judge it.
        return std::make_error_code(std::errc::permission_denied);
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        s.old = open_old_output(final_target.text, s.old_readable);
        if (s.old == nullptr) {
            s.old = INVALID_HANDLE_VALUE;
            if (GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
        }
    }
    s.facts.exists = s.old != INVALID_HANDLE_VALUE;
    if (s.facts.exists) {
        if (GetFileType(s.old) != FILE_TYPE_DISK) return not_a_regular_file();
        if (!GetFileInformationByHandle(s.old, &s.old_info)) return last_error();
        BY_HANDLE_FILE_INFORMATION listing{};
        if (GetFileInformationByHandle(source.handle(), &listing) &&
            identity_of(listing) == identity_of(s.old_info))
            return is_the_listing();
        s.facts.hard_links = s.old_info.nNumberOfLinks;
        s.facts.links_shown = !links_hidden_by_the_system();
        s.facts.everything_kept = true;  // ReplaceFileW keeps it, and the rest is set below
        // Written through a link, as an open would: the file at its end is replaced.
        const DWORD size = GetFinalPathNameByHandleW(s.old, temporary.text, max_path,
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        s.facts.place_known = size != 0 && size < max_path;
        if (s.facts.place_known) {
            temporary.size = size;
            final_target = temporary;
        }
    }

    const interruptions_held held;
    s.temporary =
        create_beside(final_target, temporary, s.seed, GENERIC_READ | GENERIC_WRITE | DELETE);
    if (s.temporary != INVALID_HANDLE_VALUE) set_interrupted_temporary(temporary.text);
    s.facts.temporary_beside = s.temporary != INVALID_HANDLE_VALUE;
    // A new output is made only through its temporary; an old one can still
    // take the mesh in place, so it is held in memory meanwhile.
    if (!s.facts.temporary_beside && !s.facts.exists) return last_error();
    return {};
}

std::error_code output_file::write(const char* bytes, std::size_t size) noexcept {
    state& s = *state_;
    s.size += size;
    if (s.temporary == INVALID_HANDLE_VALUE) return s.memory.append(bytes, size);
    if (s.facts.exists) s.written.add(bytes, size);
    return write_all(s.temporary, bytes, size);
}

namespace {

OVERLAPPED at_offset(std::uint64_t at) noexcept {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    return where;
}

std::error_code read_exactly(HANDLE file, std::uint64_t at, char* into, std::size_t size) noexcept {
    while (size != 0) {
        OVERLAPPED where = at_offset(at);
        DWORD got = 0;
        const auto asked = static_cast<DWORD>(size < 1u << 30 ? size : 1u << 30);
        if (!ReadFile(file, into, asked, &got, &where)) return last_error();
        if (got == 0) return {ERROR_HANDLE_EOF, std::system_category()};
        into += got;
        size -= got;
        at += got;
    }
    return {};
}

// The temporary, read back for a copy in place.
class windows_reader final : public positioned_reader {
  public:
    explicit windows_reader(HANDLE file) noexcept : file_(file) {}
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        return read_exactly(file_, at, into, size);
    }
    std::error_code sync() noexcept override {
        return FlushFileBuffers(file_) ? std::error_code() : last_error();
    }

  private:
    HANDLE file_;
};

// The old output's own calls, for the copy in place's rules.
class windows_file_in_place final : public file_in_place {
  public:
    windows_file_in_place(HANDLE file, bool readable, const wchar_t* name) noexcept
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
        while (size != 0) {
            OVERLAPPED where = at_offset(at);
            DWORD put = 0;
            const auto asked = static_cast<DWORD>(size < 1u << 30 ? size : 1u << 30);
            if (!WriteFile(file_, bytes, asked, &put, &where)) return last_error();
            if (put == 0) return {ERROR_DISK_FULL, std::system_category()};
            bytes += put;
            size -= put;
            at += put;
        }
        return {};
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
    HANDLE file_;
    bool readable_;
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

enum class put_result { done, failed, copy_instead };

// Puts the complete temporary over the old output with ReplaceFileW, the old
// file moved for a moment to a backup name of our own so that every outcome
// is known and the only copy of either mesh is never deleted.
put_result replace_old(const wchar_t* target, const wchar_t* temporary, wide_path& backup,
                       const wide_path& beside, std::uint64_t seed,
                       std::error_code& failure) noexcept {
    for (int tried = 0;; ++tried) {
        // Only a name is needed: the empty file made to hold it goes again.
        const HANDLE held =
            create_beside(beside, backup, seed + static_cast<unsigned>(tried) + 1, DELETE);
        if (held == INVALID_HANDLE_VALUE) return put_result::copy_instead;
        CloseHandle(held);
        DeleteFileW(backup.text);
        if (ReplaceFileW(target, temporary, backup.text, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                         nullptr)) {
            DeleteFileW(backup.text);
            return put_result::done;
        }
        const DWORD error = GetLastError();
        // Both files kept their names: nothing moved.
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) return put_result::copy_instead;
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file stands at the backup name and the new one is still
            // the temporary: put the new one in place, or the old one back.
            if (MoveFileExW(temporary, target, MOVEFILE_WRITE_THROUGH)) {
                DeleteFileW(backup.text);
                return put_result::done;
            }
            failure = last_error();
            if (!MoveFileExW(backup.text, target, MOVEFILE_WRITE_THROUGH)) {
                // Neither could be moved: both stay, under the names reported.
                return put_result::failed;
            }
            return put_result::copy_instead;
        }
        if (!passes_soon(error) || tried == settle_tries) return put_result::copy_instead;
        Sleep(settle_pause_ms);
    }
}

// Puts the complete temporary at the name of a new output. Racing runs may
// have put theirs there meanwhile: the last complete mesh wins.
put_result move_new(const wchar_t* target, const wchar_t* temporary,
                    std::error_code& failure) noexcept {
    for (int tried = 0;; ++tried) {
        if (MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return put_result::done;
        }
        const DWORD error = GetLastError();
        failure = {static_cast<int>(error), std::system_category()};
        if (!passes_soon(error) || tried == settle_tries) return put_result::failed;
        Sleep(settle_pause_ms);
    }
}

}  // namespace

std::error_code output_file::commit() noexcept {
    if (!state_) return std::make_error_code(std::errc::bad_file_descriptor);
    state& s = *state_;
    const wchar_t* const target = s.first.text;
    const wchar_t* const temporary = s.second.text;
    std::error_code failure;
    if (s.temporary != INVALID_HANDLE_VALUE && !FlushFileBuffers(s.temporary))
        failure = last_error();
    if (failure) {
        discard();
        return failure;
    }
    if (s.temporary != INVALID_HANDLE_VALUE && road_for(s.facts) == replacement_road::rename) {
        const interruptions_held held;
        CloseHandle(s.temporary);
        s.temporary = INVALID_HANDLE_VALUE;
        put_result put = put_result::failed;
        if (s.facts.exists) {
            // ReplaceFileW opens the old file itself.
            CloseHandle(s.old);
            s.old = INVALID_HANDLE_VALUE;
            put = replace_old(target, temporary, s.backup, s.first, s.seed, failure);
            if (put == put_result::done) restore_attributes(target, s.old_info);
        } else {
            put = move_new(target, temporary, failure);
        }
        if (put == put_result::done) {
            set_interrupted_temporary(nullptr);
            state_.reset();
            return {};
        }
        if (put == put_result::failed && s.facts.exists) {
            // The old file could not be put back: the temporary may be the
            // only copy of the new mesh, and both stay where kept_apart() says.
            set_interrupted_temporary(nullptr);
            s.kept_apart = true;
            return failure;
        }
        if (put == put_result::failed || !copy_after_failed_rename(s.facts)) {
            DeleteFileW(temporary);
            set_interrupted_temporary(nullptr);
            state_.reset();
            return failure;
        }
        // The copy in place, through the old file opened again as an open would.
        s.old = open_old_output(target, s.old_readable);
        if (s.old == nullptr) {
            s.old = INVALID_HANDLE_VALUE;
            failure = last_error();
            DeleteFileW(temporary);
            set_interrupted_temporary(nullptr);
            state_.reset();
            return failure;
        }
        s.temporary = CreateFileW(temporary, GENERIC_READ | DELETE, FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.temporary == INVALID_HANDLE_VALUE) {
            failure = last_error();
            DeleteFileW(temporary);
            set_interrupted_temporary(nullptr);
            state_.reset();
            return failure;
        }
    }
    if (!s.facts.exists) {
        discard();
        return std::make_error_code(std::errc::bad_file_descriptor);
    }

    // The copy in place takes the mesh from memory, so that the temporary's
    // room is free again before the old file may need more.
    if (s.temporary != INVALID_HANDLE_VALUE) {
        windows_reader reader(s.temporary);
        failure = read_back(reader, s.size, s.written.value(), s.memory);
        {
            const interruptions_held held;
            CloseHandle(s.temporary);
            s.temporary = INVALID_HANDLE_VALUE;
            DeleteFileW(temporary);
            set_interrupted_temporary(nullptr);
        }
        if (failure) {
            discard();
            return failure;
        }
    }
    copy_result copied;
    for (int tries = 0;; ++tries) {
        windows_file_in_place old(s.old, s.old_readable, target);
        copied = copy_in_place(old, s.memory.data(), s.memory.size());
        if (!copied.moved) break;
        // Another run put its mesh at the name: the last complete mesh wins,
        // and whatever stands there now takes this one.
        CloseHandle(s.old);
        s.old = tries == 8 ? nullptr : open_old_output(target, s.old_readable);
        if (s.old == nullptr && tries != 8 && GetLastError() == ERROR_FILE_NOT_FOUND) {
            s.old_readable = true;
            s.old = CreateFileW(target, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                                share_all, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (s.old == INVALID_HANDLE_VALUE) s.old = nullptr;
        }
        if (s.old == nullptr) {
            s.old = INVALID_HANDLE_VALUE;
            copied.failure = tries == 8
                                 ? std::error_code(ERROR_SHARING_VIOLATION, std::system_category())
                                 : last_error();
            break;
        }
        if (!GetFileInformationByHandle(s.old, &s.old_info)) {
            copied.failure = last_error();
            break;
        }
    }
    // Some file systems move the creation time on a write.
    if (!copied.failure) SetFileTime(s.old, &s.old_info.ftCreationTime, nullptr, nullptr);
    old_damaged_ = copied.old_damaged;
    discard();
    return copied.failure;
}

bool output_file::kept_apart(std::string_view& old_name,
                             std::string_view& new_name) const noexcept {
    if (!state_ || !state_->kept_apart) return false;
    const auto shown = [](const wide_path& path, char* into, std::size_t room) {
        char16_t buffer[max_path];
        const std::u16string_view text =
            shown_path({reinterpret_cast<const char16_t*>(path.text), path.size}, buffer, max_path);
        const std::size_t bytes = utf16_to_utf8(text, into, room);
        return std::string_view(into, bytes == no_room ? 0 : bytes);
    };
    state& s = *state_;
    old_name = shown(s.backup, s.old_shown, sizeof s.old_shown);
    new_name = shown(s.second, s.new_shown, sizeof s.new_shown);
    return true;
}

void output_file::discard() noexcept {
    if (!state_) return;
    const interruptions_held held;
    if (state_->temporary != INVALID_HANDLE_VALUE) {
        CloseHandle(state_->temporary);
        DeleteFileW(state_->second.text);
    }
    set_interrupted_temporary(nullptr);
    state_.reset();
}

}  // namespace platform
