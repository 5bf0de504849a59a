// The listing: opened to be read as a file, read in blocks, and checked once
// it has been read to be the file that was opened, as it was then.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "system/error_text.h"
#include "system/file.h"
#include "system/patience.h"
#include "system/windows/calls.h"
#include "text/utf.h"

namespace platform {

using namespace windows;

namespace {

// A file's version as its last write and change times and its size tell it;
// a file system that keeps no change time reports 0 for it.
input_file::version version_of(HANDLE file) noexcept {
    input_file::version v;
    FILE_BASIC_INFO times{};
    LARGE_INTEGER size{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) ||
        !GetFileSizeEx(file, &size))
        return v;
    v.known = true;
    v.size = static_cast<std::uint64_t>(size.QuadPart);
    v.stamps[0] = times.LastWriteTime.QuadPart;
    v.stamps[1] = times.ChangeTime.QuadPart;
    return v;
}

}  // namespace

std::error_code input_file::open(std::string_view path) noexcept {
    close();
    const std::unique_ptr<path_pair> paths(new (std::nothrow) path_pair);
    if (!paths) return std::make_error_code(std::errc::not_enough_memory);
    if (const auto failure = full_path(path, paths->first, paths->second)) return failure;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    // An exporter may hold the listing it has just saved for a moment longer.
    wait_while(settle_patience, [&] {
        file = CreateFileW(paths->first.text, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    });
    if (file == INVALID_HANDLE_VALUE) return {static_cast<int>(error), std::system_category()};
    // A device or a pipe is no listing; a directory does not open at all.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return not_a_regular_file();
    }
    file_ = file;
    open_ = true;
    opened_ = version_of(file);
    long_base_size_ = 0;
    if (reached_by_short_name(file, paths->first, paths->second)) {
        const std::size_t start = last_component_start(paths->second);
        std::u16string_view own(reinterpret_cast<const char16_t*>(paths->second.text) + start,
                                paths->second.size - start);
        const std::size_t folder = path.find_last_of("\\/:") + 1;  // 0 where there is none
        if (own.size() > 2 && (own.ends_with(u".x") || own.ends_with(u".X")) &&
            folder < sizeof long_base_) {
            own.remove_suffix(2);
            path.copy(long_base_, folder);
            const std::size_t stem =
                text::utf16_to_utf8(own, long_base_ + folder, sizeof long_base_ - folder);
            if (stem != text::no_room) long_base_size_ = folder + stem;
        }
    }
    return {};
}

bool input_file::unchanged() const noexcept {
    return !opened_.known || version_of(file_) == opened_;
}

bool means_not_found(std::error_code failure) noexcept {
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

base::byte_source::read_result input_file::read(char* into, std::size_t capacity) noexcept {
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

}  // namespace platform
