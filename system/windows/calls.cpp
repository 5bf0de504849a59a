/*
 * Turns user names into paths for the wide Windows calls, recognises short names and creates new
 * files beside a given path. The paths lie in large buffers that the callers supply, each with its
 * length kept next to the text. Failures come back as an error code, as a plain false, or through
 * GetLastError, which callers must read before another call changes it.
 */
#include "system/windows/calls.h"

#include <memory>
#include <new>
#include <string_view>

#include "system/error_text.h"
#include "text/temporary_name.h"
#include "text/utf.h"
#include "text/windows_rules.h"

namespace platform::windows {

namespace {

char16_t* units(wide_path& path) noexcept {
    return reinterpret_cast<char16_t*>(path.text);
}

}  // namespace

std::error_code full_path(std::string_view name, wide_path& path, wide_path& scratch) noexcept {
    // A name holding a NUL would be cut short there and name another file.
    if (name.find('\0') != std::string_view::npos) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // One unit less than the buffer holds is offered, which leaves a place for the closing NUL.
    scratch.size = text::utf8_to_utf16(name, units(scratch), max_path - 1);
    if (scratch.size == text::no_room) return std::make_error_code(std::errc::filename_too_long);
    scratch.text[scratch.size] = L'\0';
    // Checked before the path is made full, and again in its full form below, because
    // GetFullPathNameW itself turns a name such as NUL into a device path.
    if (text::is_device_name({units(scratch), scratch.size})) return not_a_regular_file();

    const DWORD size = GetFullPathNameW(scratch.text, max_path, path.text, nullptr);
    if (size == 0) return last_error();
    // On success the size leaves out the NUL; when the buffer is too small it is the room needed
    // with the NUL, so a size equal to max_path is a failure too.
    if (size >= max_path) return std::make_error_code(std::errc::filename_too_long);
    const std::u16string_view full(units(path), size);
    if (text::is_device_path(full)) return not_a_regular_file();
    scratch.size = text::extended_length_path(full, units(scratch), max_path - 1);
    if (scratch.size == text::no_room) return std::make_error_code(std::errc::filename_too_long);
    scratch.text[scratch.size] = L'\0';
    path = scratch;
    return {};
}

bool links_hidden_by_the_system() noexcept {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Access denied can also be lasting, so a caller must limit how long it tries again.
bool passes_soon(DWORD error) noexcept {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_DELETE_PENDING;
}

std::uint64_t temporary_seed() noexcept {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    // The process number sets apart runs that start at the same tick of the counter.
    return (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
           static_cast<std::uint64_t>(now.QuadPart) ^ reinterpret_cast<std::uintptr_t>(&now);
}

// For `\\?\C:\a\mesh.stl` this gives 9, the place of the m; without a backslash it gives 0.
std::size_t last_component_start(const wide_path& path) noexcept {
    std::size_t start = path.size;
    while (start != 0 && path.text[start - 1] != L'\\')
        --start;
    return start;
}

// Every doubt answers false. `long_path` may be overwritten even then, so it must not hold
// anything the caller still needs.
bool reached_by_short_name(HANDLE file, const wide_path& typed, wide_path& long_path) noexcept {
    const auto last_of = [](const wide_path& path) {
        const std::size_t start = last_component_start(path);
        return std::wstring_view(path.text + start, path.size - start);
    };
    const auto same_name = [](std::wstring_view a, std::wstring_view b) {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
    };
    const std::wstring_view typed_name = last_of(typed);
    // Short names are eight characters, a tilde among them, and an extension.
    if (typed_name.find(L'~') == std::wstring_view::npos || typed_name.size() > 12) return false;
    const DWORD size = GetFinalPathNameByHandleW(file, long_path.text, max_path,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0 || size >= max_path) return false;
    long_path.size = size;
    // The same name at the end means that the file was reached by its long name, even if that
    // holds a tilde.
    if (same_name(typed_name, last_of(long_path))) return false;
    const std::unique_ptr<path_pair> scratch(new (std::nothrow) path_pair);
    if (!scratch) return false;
    const DWORD short_size = GetShortPathNameW(long_path.text, scratch->first.text, max_path);
    if (short_size == 0 || short_size >= max_path) return false;
    scratch->first.size = short_size;
    // A link with a tilde in its name also ends at another name, but that file's short name is not
    // the one typed.
    return same_name(typed_name, last_of(scratch->first));
}

HANDLE create_beside(const wide_path& beside, wide_path& name, std::uint64_t seed,
                     DWORD access) noexcept {
    name = beside;
    text::temporary_name<wchar_t> names(name.text, name.size, max_path, last_component_start(name),
                                        component_limit, seed);
    if (!names.ready()) {
        // No system call has failed here, so the reason is set for callers that read GetLastError.
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    name.size = names.size();
    HANDLE file = INVALID_HANDLE_VALUE;
    text::draw_names(names, [&] {
        // Shared for deletion only, so that an interruption can remove it while open.
        file = CreateFileW(name.text, access, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        // Only a taken name asks for another draw; after success or a failure such as a missing
        // folder, a new name would not help.
        return error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS;
    });
    return file;
}

}  // namespace platform::windows
