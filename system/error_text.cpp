/*
 * Turns an error code into words in the caller's buffer, and makes the codes for refusals that
 * have a wording of their own here. The code's category decides where the words come from: fixed
 * sentences, the C library, or on Windows the system's message table. The returned view points
 * into the caller's buffer, so it lasts only as long as that buffer and its contents do.
 */
#include "system/error_text.h"

#include <cstring>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "text/utf.h"
#endif

namespace platform {

namespace {

class file_kind_category final : public std::error_category {
  public:
    const char* name() const noexcept override { return "file kind"; }
    // This override builds a string and so may allocate; error_text calls words directly to avoid
    // that.
    std::string message(int code) const override { return std::string(words(code)); }

    static std::string_view words(int code) noexcept {
        switch (code) {
            case listing:
                return "It is the listing being converted";
            case standard_output:
                return "It is this run's standard output";
            case short_name:
                return "It is the short name of another file";
            case folder_moved:
                return "Its folder was moved or replaced during the run";
            default:
                // Serves not_regular and any value without a case above.
                return "Not a regular file";
        }
    }

    // Numbering starts at 1 because an error_code of value 0 tests as success, whatever its
    // category.
    static constexpr int not_regular = 1;
    static constexpr int listing = 2;
    static constexpr int standard_output = 3;
    static constexpr int short_name = 4;
    static constexpr int folder_moved = 5;
};

// Categories compare by address, so every code made below must refer to this one object for
// error_text to recognise it.
const file_kind_category file_kind;

// Words longer than `size` are cut, and no NUL is added: the view's length marks the end.
std::string_view copied(std::string_view words, char* buffer, std::size_t size) noexcept {
    const std::size_t n = words.copy(buffer, size);
    return {buffer, n};
}

// strerror_r comes in two forms; either way the words end up in `buffer`.
[[maybe_unused]] const char* words_of(int result, char* buffer) noexcept {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* words_of(const char* result, char*) noexcept {
    return result;
}

#if defined(_WIN32)
// The Windows error that says what a portable one says, so that every
// reason is given in the system's own words: Windows users read the same
// words in every other program.
DWORD windows_error(std::errc error) noexcept {
    switch (error) {
        case std::errc::permission_denied:
        case std::errc::is_a_directory:  // what CreateFileW says of a directory
            return ERROR_ACCESS_DENIED;
        case std::errc::filename_too_long:
            return ERROR_FILENAME_EXCED_RANGE;
        case std::errc::invalid_argument:
            return ERROR_INVALID_NAME;
        case std::errc::no_space_on_device:
            return ERROR_DISK_FULL;
        case std::errc::not_enough_memory:
            return ERROR_NOT_ENOUGH_MEMORY;
        case std::errc::bad_file_descriptor:
            return ERROR_INVALID_HANDLE;
        case std::errc::no_such_file_or_directory:
            return ERROR_FILE_NOT_FOUND;
        case std::errc::io_error:
            return ERROR_GEN_FAILURE;
        default:
            // No counterpart: 0 sends errno_text on to the C library's wording.
            return 0;
    }
}

std::string_view windows_text(DWORD code, char* buffer, std::size_t size) noexcept {
    // In UTF-8, as every message is written.
    wchar_t wide[256];
    // Inserts are ignored because no arguments are passed for placeholders such as %1. The room is
    // counted in characters, 256, not bytes.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, wide, sizeof wide / sizeof *wide, nullptr);
    // When the call fails, n is 0 and the view is empty, so the unset array is not read.
    const std::size_t bytes =
        text::utf16_to_utf8({reinterpret_cast<const char16_t*>(wide), n}, buffer, size);
    return n == 0 || bytes == text::no_room ? copied("Unknown error", buffer, size)
                                            : std::string_view(buffer, bytes);
}
#endif

std::string_view errno_text(int code, char* buffer, std::size_t size) noexcept {
#if defined(_WIN32)
    // Generic codes carry errno values, which std::errc shares: EACCES (13) is permission_denied,
    // becomes ERROR_ACCESS_DENIED (5), and gets the system's text for that.
    if (const DWORD windows = windows_error(static_cast<std::errc>(code))) {
        return windows_text(windows, buffer, size);
    }
    if (strerror_s(buffer, size, code) != 0) return copied("Unknown error", buffer, size);
    return {buffer, std::strlen(buffer)};
#else
    // The return type of strerror_r picks the words_of overload. The form returning a pointer may
    // give a string of its own and leave `buffer` untouched, hence the copy.
    return copied(words_of(strerror_r(code, buffer, size), buffer), buffer, size);
#endif
}

}  // namespace

std::string_view error_text(std::error_code error, char* buffer, std::size_t size) noexcept {
    if (size == 0) return {};
    std::string_view words;
    if (error.category() == file_kind) {
        words = copied(file_kind_category::words(error.value()), buffer, size);
    } else if (error.category() == std::generic_category()) {
        words = errno_text(error.value(), buffer, size);
#if defined(_WIN32)
    } else if (error.category() == std::system_category()) {
        words = windows_text(static_cast<DWORD>(error.value()), buffer, size);
#else
    } else if (error.category() == std::system_category()) {
        // Outside Windows the system category holds errno values too.
        words = errno_text(error.value(), buffer, size);
#endif
    } else {
        words = copied("Unknown error", buffer, size);
    }
    // Some systems end their words with a line end of their own.
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.remove_suffix(1);
    return words;
}

std::error_code not_a_regular_file() noexcept {
    return {file_kind_category::not_regular, file_kind};
}

std::error_code is_the_listing() noexcept {
    return {file_kind_category::listing, file_kind};
}

std::error_code is_standard_output() noexcept {
    return {file_kind_category::standard_output, file_kind};
}

std::error_code is_another_files_short_name() noexcept {
    return {file_kind_category::short_name, file_kind};
}

std::error_code folder_moved() noexcept {
    return {file_kind_category::folder_moved, file_kind};
}

}  // namespace platform
