// The old output on Windows: opened as an open for writing judges it, and
// the calls a copy in place makes on it.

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

namespace platform::windows {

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

namespace {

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

}  // namespace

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

}  // namespace platform::windows

namespace platform {

using namespace windows;

void old_output::close() noexcept {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

lock_attempt old_file_in_place::try_lock() noexcept {
    OVERLAPPED whole{};
    if (LockFileEx(old_.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole))
        return {};
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return {true, {static_cast<int>(ERROR_LOCK_VIOLATION), std::system_category()}};
    return {};  // a file system that keeps no locks: nothing to wait for
}
void old_file_in_place::unlock() noexcept {
    OVERLAPPED whole{};
    UnlockFileEx(old_.handle, 0, MAXDWORD, MAXDWORD, &whole);
}
std::error_code old_file_in_place::still_at_its_name(bool& there) noexcept {
    BY_HANDLE_FILE_INFORMATION open{};
    if (!GetFileInformationByHandle(old_.handle, &open)) return last_error();
    const HANDLE named = CreateFileW(old_.path.text, FILE_READ_ATTRIBUTES, share_all, nullptr,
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
std::error_code old_file_in_place::size(std::uint64_t& size) noexcept {
    LARGE_INTEGER now{};
    if (!GetFileSizeEx(old_.handle, &now)) return last_error();
    size = static_cast<std::uint64_t>(now.QuadPart);
    return {};
}
std::error_code old_file_in_place::read_at(std::uint64_t at, char* into,
                                           std::size_t size) noexcept {
    if (size != 0 && !old_.readable) return {ERROR_ACCESS_DENIED, std::system_category()};
    return read_exactly(old_.handle, at, into, size);
}
std::error_code old_file_in_place::write_at(std::uint64_t at, const char* bytes,
                                            std::size_t size) noexcept {
    return write_exactly(old_.handle, at, bytes, size);
}
// On Windows's own file systems, moving a file's end out takes the room at
// once, so a full disk shows before a byte changes; none of these file
// systems copies an overwrite.
std::error_code old_file_in_place::make_room(std::uint64_t size, std::uint64_t old_size) noexcept {
    return size > old_size ? set_size(size) : std::error_code();
}
std::error_code old_file_in_place::set_size(std::uint64_t size) noexcept {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(old_.handle, FileEndOfFileInfo, &end, sizeof end))
        return last_error();
    return {};
}
std::error_code old_file_in_place::sync() noexcept {
    return FlushFileBuffers(old_.handle) ? std::error_code() : last_error();
}

std::error_code open_old_output(output_state& s, std::string_view target, output_findings& findings,
                                bool, bool& replaced) noexcept {
    // One open judges the file here, so no replacement can come between
    // two opens.
    replaced = false;
    s.seed = temporary_seed();
    wide_path& final_target = s.old.path;
    wide_path& scratch = s.scratch;
    if (const auto failure = full_path(target, final_target, scratch)) return failure;

    // A name that is too long is refused before anything is made, as the
    // open would refuse it; the temporary's name is cut to fit and would not
    // tell.
    if (final_target.size - last_component_start(final_target) > component_limit) {
        return {ERROR_FILENAME_EXCED_RANGE, std::system_category()};
    }
    const DWORD attributes = GetFileAttributesW(final_target.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Any answer but "there is none" is a failed look.
        return GetLastError() == ERROR_FILE_NOT_FOUND ? std::error_code() : last_error();
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        // An open for writing would refuse a read-only file.
        return std::make_error_code(std::errc::permission_denied);
    }
    const HANDLE old = open_as_judged(final_target.text, s.old.readable);
    if (old == nullptr)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? std::error_code() : last_error();
    s.old.handle = old;
    findings.exists = true;
    if (GetFileType(s.old.handle) != FILE_TYPE_DISK) return not_a_regular_file();
    if (!GetFileInformationByHandle(s.old.handle, &s.old.info)) return last_error();
    findings.hard_links = s.old.info.nNumberOfLinks;
    findings.links_shown = !links_hidden_by_the_system();
    // A name typed as another file's short name would replace that file.
    if (reached_by_short_name(s.old.handle, final_target, scratch))
        return is_another_files_short_name();
    // The mesh is written through a link, as an open would write: the file
    // at the link's end is replaced, under the letters of its own name.
    const DWORD size = GetFinalPathNameByHandleW(s.old.handle, scratch.text, max_path,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    findings.place_known = size != 0 && size < max_path;
    if (findings.place_known) {
        scratch.size = size;
        final_target = scratch;
    }
    return {};
}

bool old_output_open(const output_state& s) noexcept {
    return s.old.handle != INVALID_HANDLE_VALUE;
}

bool old_output_is(const output_state& s, const input_file& listing) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(listing.handle(), &info) &&
           identity_of(info) == identity_of(s.old.info);
}

bool old_output_is_standard_output(const output_state& s) noexcept {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE ||
        GetFileType(output) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(output, &info))
        return identity_of(info) == identity_of(s.old.info);
    // A handle opened to append alone may not read its file's attributes.
    const HANDLE looked = ReOpenFile(output, FILE_READ_ATTRIBUTES, share_all, 0);
    if (looked == INVALID_HANDLE_VALUE) return false;
    const bool same =
        GetFileInformationByHandle(looked, &info) && identity_of(info) == identity_of(s.old.info);
    CloseHandle(looked);
    return same;
}

file_in_place& old_in_place(output_state& s) noexcept {
    return s.in_place;
}

std::error_code reopen_old_output(output_state& s, bool& replaced) noexcept {
    replaced = false;
    s.old.close();
    if (!folder_unchanged(s)) return folder_moved();
    HANDLE old = open_as_judged(s.old.path.text, s.old.readable);
    if (old == nullptr && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // Nothing stands at the name now: make a new file, as the open would.
        s.old.readable = true;
        old = CreateFileW(s.old.path.text, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                          share_all, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (old == INVALID_HANDLE_VALUE) old = nullptr;
    }
    if (old == nullptr) return last_error();
    s.old.handle = old;
    return GetFileInformationByHandle(s.old.handle, &s.old.info) ? std::error_code() : last_error();
}

void keep_old_output(output_state& s) noexcept {
    // Some file systems move the creation time on a write.
    if (s.old.handle != INVALID_HANDLE_VALUE)
        SetFileTime(s.old.handle, &s.old.info.ftCreationTime, nullptr, nullptr);
}

}  // namespace platform
