#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <new>

#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/temporary_name.h"
#include "platform/utf.h"
#include "platform/windows_rules.h"

namespace platform {

namespace {

std::error_code last_error() noexcept {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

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

struct output_file::names : path_pair {};

std::error_code input_file::open(std::string_view path) noexcept {
    close();
    const std::unique_ptr<path_pair> paths(new (std::nothrow) path_pair);
    if (!paths) return std::make_error_code(std::errc::not_enough_memory);
    if (const auto failure = full_path(path, paths->first, paths->second)) return failure;
    const HANDLE file = CreateFileW(paths->first.text, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    // A device or a pipe is no listing; a directory does not open at all.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return not_a_regular_file();
    }
    file_ = file;
    open_ = true;
    return {};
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

std::error_code output_file::create(std::string_view target) noexcept {
    discard();
    names_.reset(new (std::nothrow) names);
    if (!names_) return std::make_error_code(std::errc::not_enough_memory);
    wide_path& final_target = names_->first;
    wide_path& temporary = names_->second;
    if (const auto failure = full_path(target, final_target, temporary)) return failure;

    DWORD attributes = GetFileAttributesW(final_target.text);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Written through a link, as an open would: the file at its end is replaced.
        const HANDLE linked = CreateFileW(
            final_target.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (linked != INVALID_HANDLE_VALUE) {
            const DWORD size = GetFinalPathNameByHandleW(linked, temporary.text, max_path,
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            CloseHandle(linked);
            if (size == 0 || size >= max_path) return last_error();
            temporary.size = size;
            final_target = temporary;
            attributes = GetFileAttributesW(final_target.text);
        }
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return std::make_error_code(std::errc::is_a_directory);
        }
        // Judged as an open for writing would judge it.
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            return std::make_error_code(std::errc::permission_denied);
        }
    }

    temporary = final_target;
    std::size_t name_start = temporary.size;
    while (name_start != 0 && temporary.text[name_start - 1] != L'\\')
        --name_start;
    temporary_name<wchar_t> candidates(temporary.text, temporary.size, max_path, name_start, L'_');
    if (!candidates.ready()) return std::make_error_code(std::errc::filename_too_long);

    const interruptions_held held;
    for (unsigned tried = 0; tried != candidates.count; ++tried) {
        candidates.pick(tried);
        // Shared for deletion only, so that an interruption can remove it while open.
        const HANDLE file = CreateFileW(temporary.text, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            file_ = file;
            open_ = true;
            interrupted_temporary = temporary.text;
            return {};
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return last_error();
}

std::error_code output_file::write(const char* bytes, std::size_t size) noexcept {
    while (size != 0) {
        const auto asked = static_cast<DWORD>(size < 1u << 30 ? size : 1u << 30);
        DWORD put = 0;
        if (!WriteFile(file_, bytes, asked, &put, nullptr)) return last_error();
        if (put == 0) return {ERROR_DISK_FULL, std::system_category()};
        bytes += put;
        size -= put;
    }
    return {};
}

std::error_code output_file::commit() noexcept {
    if (!open_) return std::make_error_code(std::errc::bad_file_descriptor);
    std::error_code failure;
    if (!FlushFileBuffers(file_)) failure = last_error();
    open_ = false;
    if (!CloseHandle(file_) && !failure) failure = last_error();

    const interruptions_held held;
    const wchar_t* const target = names_->first.text;
    const wchar_t* const temporary = names_->second.text;
    if (!failure) {
        // Replacing keeps what Windows holds of the old file (its attributes,
        // security and creation time), as saving a document in place does.
        const bool replaced = GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES
                                  ? ReplaceFileW(target, temporary, nullptr,
                                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                  : MoveFileExW(temporary, target, MOVEFILE_WRITE_THROUGH);
        if (!replaced) failure = last_error();
    }
    if (failure) DeleteFileW(temporary);
    interrupted_temporary = nullptr;
    names_.reset();
    return failure;
}

void output_file::discard() noexcept {
    if (!names_) return;
    const interruptions_held held;
    if (open_) {
        CloseHandle(file_);
        open_ = false;
        DeleteFileW(names_->second.text);
    }
    interrupted_temporary = nullptr;
    names_.reset();
}

void prepare_file_io() noexcept {
    InitializeCriticalSection(&interruption_lock);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform
