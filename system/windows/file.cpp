#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "system/error_text.h"
#include "system/file.h"
#include "system/mesh_in_memory.h"
#include "system/replacement.h"
#include "text/temporary_name.h"
#include "text/utf.h"
#include "text/windows_rules.h"

namespace platform {

namespace {

std::error_code last_error() noexcept {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// How long a failure that another program holding a file causes for a
// moment is tried again (a virus scanner, an indexer, an exporter saving).
constexpr int settle_tries = 20;  // at 50 ms: a second in all
constexpr DWORD settle_pause_ms = 50;

// The longest path the wide calls take, in UTF-16 units.
constexpr std::size_t max_path = 32768;

struct wide_path {
    wchar_t text[max_path];
    std::size_t size = 0;
};

// Two paths' room, taken from malloc: the library's nothrow new throws
// inside, and with memory truly out even that can end the process.
struct path_pair {
    wide_path first;
    wide_path second;

    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return std::malloc(size);
    }
    static void operator delete(void* pair) noexcept { std::free(pair); }
};

char16_t* units(wide_path& path) noexcept {
    return reinterpret_cast<char16_t*>(path.text);
}

// The name the user gave (UTF-8, relative or not, `\` or `/`) as the
// extended-length full path that the wide calls take past 260 characters,
// into `path`; `scratch` is used on the way. Device names are refused.
std::error_code full_path(std::string_view name, wide_path& path, wide_path& scratch) noexcept {
    // A name holding a NUL would be cut short there and name another file.
    if (name.find('\0') != std::string_view::npos) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    scratch.size = utf8_to_utf16(name, units(scratch), max_path - 1);
    if (scratch.size == no_room) return std::make_error_code(std::errc::filename_too_long);
    scratch.text[scratch.size] = L'\0';
    if (is_device_name({units(scratch), scratch.size})) return not_a_regular_file();

    const DWORD size = GetFullPathNameW(scratch.text, max_path, path.text, nullptr);
    if (size == 0) return last_error();
    if (size >= max_path) return std::make_error_code(std::errc::filename_too_long);
    const std::u16string_view full(units(path), size);
    if (full.starts_with(u"\\\\.\\")) return not_a_regular_file();
    scratch.size = extended_length_path(full, units(scratch), max_path - 1);
    if (scratch.size == no_room) return std::make_error_code(std::errc::filename_too_long);
    scratch.text[scratch.size] = L'\0';
    path = scratch;
    return {};
}

// What an interruption must remove, and the lock that keeps it and the file
// in step: the console's control handler runs on a thread of its own.
CRITICAL_SECTION interruption_lock;
const wchar_t* interrupted_temporary = nullptr;

class interruptions_held {
  public:
    interruptions_held() noexcept { EnterCriticalSection(&interruption_lock); }
    ~interruptions_held() { LeaveCriticalSection(&interruption_lock); }
    interruptions_held(const interruptions_held&) = delete;
    interruptions_held& operator=(const interruptions_held&) = delete;
};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
        return FALSE;
    }
    // Never left: the process ends now, before the run could rename the file.
    EnterCriticalSection(&interruption_lock);
    // The file is open, shared for deletion: it goes when the process ends.
    if (interrupted_temporary) DeleteFileW(interrupted_temporary);
    return FALSE;  // the default handler ends the process, as without us
}

}  // namespace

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

// What tells a file from every other: the same volume and index is the same
// file under any name.
struct file_identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const file_identity&) const = default;
};

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Wine shows a Unix symbolic link as the file it leads to, and renaming over
// it would replace the link, or worse, the file at its end.
bool links_hidden_by_the_system() noexcept {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Failures that another program holding the file causes for a moment (a
// virus scanner, an indexer, another run putting its mesh in place).
bool passes_soon(DWORD error) noexcept {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_DELETE_PENDING;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

std::uint64_t temporary_seed() noexcept {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
           static_cast<std::uint64_t>(now.QuadPart) ^ reinterpret_cast<std::uintptr_t>(&now);
}

// Windows allows 255 UTF-16 units in one component.
constexpr std::size_t component_limit = 255;

std::size_t last_component_start(const wide_path& path) noexcept {
    std::size_t start = path.size;
    while (start != 0 && path.text[start - 1] != L'\\')
        --start;
    return start;
}

// Makes `name` (a copy of `beside`) a name drawn for a new file beside it,
// and creates that file; INVALID_HANDLE_VALUE where none can be made.
HANDLE create_beside(const wide_path& beside, wide_path& name, std::uint64_t seed,
                     DWORD access) noexcept {
    name = beside;
    temporary_name<wchar_t> names(name.text, name.size, max_path, last_component_start(name),
                                  component_limit, seed);
    if (!names.ready()) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    name.size = names.size();
    for (unsigned tried = 0; tried != names.tries; ++tried) {
        names.pick();
        // Shared for deletion only, so that an interruption can remove it while open.
        const HANDLE file = CreateFileW(name.text, access, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

std::error_code write_all(HANDLE file, const char* bytes, std::size_t size) noexcept {
    while (size != 0) {
        const auto asked = static_cast<DWORD>(size < 1u << 30 ? size : 1u << 30);
        DWORD put = 0;
        if (!WriteFile(file, bytes, asked, &put, nullptr)) return last_error();
        if (put == 0) return {ERROR_DISK_FULL, std::system_category()};
        bytes += put;
        size -= put;
    }
    return {};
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
    held_bytes memory;  // the mesh, where no temporary could be made
    std::uint64_t seed = 0;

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
    if (s.temporary != INVALID_HANDLE_VALUE) interrupted_temporary = temporary.text;
    s.facts.temporary_beside = s.temporary != INVALID_HANDLE_VALUE;
    // A new output is made only through its temporary; an old one can still
    // take the mesh in place, so it is held in memory meanwhile.
    if (!s.facts.temporary_beside && !s.facts.exists) return last_error();
    return {};
}

std::error_code output_file::write(const char* bytes, std::size_t size) noexcept {
    state& s = *state_;
    if (s.temporary != INVALID_HANDLE_VALUE) return write_all(s.temporary, bytes, size);
    return s.memory.append(bytes, size);
}

namespace {

// The old output's own calls, for the copy in place's rules.
class windows_file_in_place final : public file_in_place {
  public:
    windows_file_in_place(HANDLE file, bool readable) noexcept : file_(file), readable_(readable) {}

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
    std::error_code size(std::uint64_t& size) noexcept override {
        LARGE_INTEGER now{};
        if (!GetFileSizeEx(file_, &now)) return last_error();
        size = static_cast<std::uint64_t>(now.QuadPart);
        return {};
    }
    std::error_code read_at(std::uint64_t at, char* into, std::size_t size) noexcept override {
        if (size != 0 && !readable_) return {ERROR_ACCESS_DENIED, std::system_category()};
        while (size != 0) {
            OVERLAPPED where = at_offset(at);
            DWORD got = 0;
            const auto asked = static_cast<DWORD>(size < 1u << 30 ? size : 1u << 30);
            if (!ReadFile(file_, into, asked, &got, &where)) return last_error();
            if (got == 0) return {ERROR_HANDLE_EOF, std::system_category()};
            into += got;
            size -= got;
            at += got;
        }
        return {};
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
    // systems, so a full disk shows before a byte changes.
    std::error_code reserve(std::uint64_t size) noexcept override { return set_size(size); }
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
    static OVERLAPPED at_offset(std::uint64_t at) noexcept {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        return where;
    }

    HANDLE file_;
    bool readable_;
};

// Reads the whole temporary back into `memory`, which a copy in place takes
// from once the temporary is gone and its room is free again.
std::error_code read_back(HANDLE temporary, held_bytes& memory) noexcept {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(temporary, start, nullptr, FILE_BEGIN)) return last_error();
    char block[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(temporary, block, sizeof block, &got, nullptr)) return last_error();
        if (got == 0) return {};
        if (const auto failure = memory.append(block, got)) return failure;
    }
}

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
            interrupted_temporary = nullptr;
            state_.reset();
            return {};
        }
        if (put == put_result::failed && s.facts.exists) {
            // The old file could not be put back: the temporary may be the
            // only copy of the new mesh, and both stay where kept_apart() says.
            interrupted_temporary = nullptr;
            s.kept_apart = true;
            return failure;
        }
        if (put == put_result::failed || !copy_after_failed_rename(s.facts)) {
            DeleteFileW(temporary);
            interrupted_temporary = nullptr;
            state_.reset();
            return failure;
        }
        // The copy in place, through the old file opened again as an open would.
        s.old = open_old_output(target, s.old_readable);
        if (s.old == nullptr) {
            s.old = INVALID_HANDLE_VALUE;
            failure = last_error();
            DeleteFileW(temporary);
            interrupted_temporary = nullptr;
            state_.reset();
            return failure;
        }
        s.temporary = CreateFileW(temporary, GENERIC_READ | DELETE, FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.temporary == INVALID_HANDLE_VALUE) {
            failure = last_error();
            DeleteFileW(temporary);
            interrupted_temporary = nullptr;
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
        failure = read_back(s.temporary, s.memory);
        {
            const interruptions_held held;
            CloseHandle(s.temporary);
            s.temporary = INVALID_HANDLE_VALUE;
            DeleteFileW(temporary);
            interrupted_temporary = nullptr;
        }
        if (failure) {
            discard();
            return failure;
        }
    }
    windows_file_in_place old(s.old, s.old_readable);
    const copy_result copied = copy_in_place(old, s.memory.data(), s.memory.size());
    // Some file systems move the creation time on a write.
    if (!copied.failure) SetFileTime(s.old, &s.old_info.ftCreationTime, nullptr, nullptr);
    old_damaged_ = copied.old_damaged;
    discard();
    return copied.failure;
}

bool output_file::kept_apart(char* old_name, char* new_name, std::size_t size) const noexcept {
    if (!state_ || !state_->kept_apart) return false;
    const auto shown = [size](const wide_path& path, char* into) {
        char16_t buffer[max_path];
        const std::u16string_view text =
            shown_path({reinterpret_cast<const char16_t*>(path.text), path.size}, buffer, max_path);
        const std::size_t bytes = utf16_to_utf8(text, into, size - 1);
        into[bytes == no_room ? 0 : bytes] = '\0';
    };
    shown(state_->backup, old_name);
    shown(state_->second, new_name);
    return true;
}

void output_file::discard() noexcept {
    if (!state_) return;
    const interruptions_held held;
    if (state_->temporary != INVALID_HANDLE_VALUE) {
        CloseHandle(state_->temporary);
        DeleteFileW(state_->second.text);
    }
    interrupted_temporary = nullptr;
    state_.reset();
}

void prepare_file_io() noexcept {
    InitializeCriticalSection(&interruption_lock);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform
