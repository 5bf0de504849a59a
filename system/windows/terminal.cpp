#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "system/terminal.h"
#include "system/windows/interruptions.h"
#include "text/typed_line.h"
#include "text/utf.h"
#include "text/windows_rules.h"

namespace platform {

namespace {

std::error_code last_error() noexcept {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_console(HANDLE handle) noexcept {
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// One byte, so that nothing past the name's line is taken from a pipe that
// other programs read on from.
int read_input_byte(char& byte, std::error_code& error) noexcept {
    DWORD got = 0;
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr)) {
        return static_cast<int>(got);
    }
    // A pipe whose writer has gone is at its end.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
    error = last_error();
    return -1;
}

// The input mode a typed line needs, set while it is read: another program
// (a text UI, a REPL) may have left line input or echo off, and then Enter
// would never end the name. The old mode comes back on every way out, an
// interruption's too.
class line_input_mode {
  public:
    explicit line_input_mode(HANDLE input) noexcept : input_(input) {
        constexpr DWORD needed = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
        if (!GetConsoleMode(input, &old_) || (old_ & needed) == needed) return;
        windows::set_interrupted_console_mode(input, old_);
        changed_ = SetConsoleMode(input, old_ | needed) != FALSE;
        if (!changed_) windows::set_interrupted_console_mode(nullptr, 0);
    }
    ~line_input_mode() {
        if (!changed_) return;
        SetConsoleMode(input_, old_);
        windows::set_interrupted_console_mode(nullptr, 0);
    }
    line_input_mode(const line_input_mode&) = delete;
    line_input_mode& operator=(const line_input_mode&) = delete;

  private:
    HANDLE input_;
    DWORD old_ = 0;
    bool changed_ = false;
};

// The typed line, as the user typed it: UTF-16 from the console itself.
text::console_line read_typed_line(HANDLE input) noexcept {
    const line_input_mode mode(input);
    text::console_line line;
    // The console hands over the whole line once Enter is pressed; whatever
    // of it is not the name (past the limit, or after Ctrl-Z) is read and
    // dropped, so that no shell takes it for a command.
    wchar_t typed[256];
    DWORD typed_size = 0;
    DWORD typed_at = 0;
    bool line_over = false;
    const auto next = [&](char16_t& unit) noexcept {
        if (line_over) return 0;
        if (typed_at == typed_size) {
            if (!ReadConsoleW(input, typed, sizeof typed / sizeof *typed, &typed_size, nullptr)) {
                line.error = last_error();
                return -1;
            }
            typed_at = 0;
            // Ctrl-C cuts the read short while the control handler ends the
            // process on another thread; the empty name must not race it.
            if (typed_size == 0 && GetLastError() == ERROR_OPERATION_ABORTED) Sleep(10000);
            if (typed_size == 0) return 0;
        }
        unit = static_cast<char16_t>(typed[typed_at++]);
        if (unit == u'\n') line_over = true;
        return 1;
    };
    char16_t units[2 * text::max_name_chars];
    std::size_t size = 0;
    line.result = text::take_typed_line<char16_t>(
        next, [](char16_t unit) noexcept { return unit < 0xDC00 || unit > 0xDFFF; }, true, units,
        sizeof units / sizeof *units, size);
    if (line.result != text::console_line::outcome::failed) {
        char16_t ignored;
        while (next(ignored) > 0) {
        }
    }
    text::store_utf16_name(line, {units, size});
    return line;
}

// `raw` read in code page `page` as UTF-8 into `to`; false, with `size` 0,
// where it does not fit.
bool decode(std::string_view raw, UINT page, char* to, std::size_t capacity,
            std::size_t& size) noexcept {
    wchar_t wide[text::max_name_bytes];
    const int units = MultiByteToWideChar(page, 0, raw.data(), static_cast<int>(raw.size()), wide,
                                          static_cast<int>(sizeof wide / sizeof *wide));
    size = units == 0 && !raw.empty()
               ? text::no_room
               : text::utf16_to_utf8(
                     {reinterpret_cast<const char16_t*>(wide), static_cast<std::size_t>(units)}, to,
                     capacity);
    if (size != text::no_room) return true;
    size = 0;
    return false;
}

// Redirected bytes may have been written in UTF-8, in the console's code
// page (cmd's `echo` and `type`) or in the ANSI one (an older editor), and a
// code page's bytes can happen to be valid UTF-8 too (`Fuß–Teil` at 1252).
// So each reading is kept, in this order: UTF-8 where the bytes are valid
// UTF-8, the console's page where there is a console, the ANSI page.
void read_in_code_pages(text::console_line& line) noexcept {
    char raw[text::max_name_bytes];
    const std::string_view bytes(raw, line.text().copy(raw, line.size));
    const UINT console_page = GetConsoleCP();  // 0 without a console
    const UINT ansi_page = GetACP();
    UINT pages[2];
    std::size_t page_count = 0;
    if (console_page != 0) pages[page_count++] = console_page;
    if (ansi_page != console_page) pages[page_count++] = ansi_page;

    std::size_t page = 0;
    if (!text::is_utf8(bytes)) {
        if (!decode(bytes, pages[page++], line.bytes.data(), line.bytes.size(), line.size)) {
            line.result = text::console_line::outcome::too_long;
            return;
        }
    }
    for (; page != page_count; ++page) {
        const std::size_t slot = line.other_readings;
        std::size_t size = 0;
        if (!decode(bytes, pages[page], line.other_bytes[slot].data(),
                    line.other_bytes[slot].size(), size))
            continue;
        line.other_sizes[slot] = size;
        const std::string_view reading = line.other_text(slot);
        bool unlike = reading != line.text() && text::within_name_limit(reading);
        for (std::size_t before = 0; unlike && before != slot; ++before)
            unlike = reading != line.other_text(before);
        if (unlike) ++line.other_readings;
    }
}

// A name file on disk that runs share (`(run & run) < names.txt`): each
// run after the first starts past the mark the first one took, so the file's
// own first bytes say how it is written. Read where they stand, and the
// file's place, which the runs share, put back.
text::text_encoding whole_input_of(HANDLE input) noexcept {
    if (GetFileType(input) != FILE_TYPE_DISK) return text::text_encoding::plain;
    LARGE_INTEGER here{};
    if (!SetFilePointerEx(input, LARGE_INTEGER{}, &here, FILE_CURRENT))
        return text::text_encoding::plain;
    char first[2] = {};
    DWORD got = 0;
    OVERLAPPED start{};
    const bool read = ReadFile(input, first, sizeof first, &got, &start) != FALSE;
    SetFilePointerEx(input, here, nullptr, FILE_BEGIN);
    if (!read || got != sizeof first) return text::text_encoding::plain;
    const std::string_view bytes(first, got);
    const text::byte_order_mark mark = text::find_mark(bytes);
    if (mark.encoding == text::text_encoding::utf16_little_endian ||
        mark.encoding == text::text_encoding::utf16_big_endian)
        return mark.encoding;
    return text::find_unmarked_utf16(bytes).encoding;
}

// All `size` units through `write(at, left, put)`, which may take fewer, or
// none: a non-blocking pipe (PIPE_NOWAIT) that is full takes nothing, and
// the rest then waits for its reader, as on a blocking pipe, until the
// reader goes away and the write fails.
template <class Write>
std::error_code write_whole(std::size_t size, Write&& write) noexcept {
    for (std::size_t at = 0; at != size;) {
        DWORD put = 0;
        if (!write(at, static_cast<DWORD>(size - at), put)) return last_error();
        if (put == 0) Sleep(10);
        at += put;
    }
    return {};
}

}  // namespace

void prepare_console() noexcept {}

text::console_line read_console_line() noexcept {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return {};
    if (is_console(input)) return read_typed_line(input);
    // No Windows name holds a CR, and text-mode writers leave CR CR LF.
    text::console_line line =
        text::read_redirected_line(read_input_byte, {.drop_cr_before_lf = true,
                                                     .count_after_decoding = true,
                                                     .whole_input = whole_input_of(input)});
    if (line.result != text::console_line::outcome::read) return line;
    if (!line.from_utf16) read_in_code_pages(line);
    if (line.result == text::console_line::outcome::read && !text::within_name_limit(line.text())) {
        line.result = text::console_line::outcome::too_long;
    }
    return line;
}

std::error_code console_output::write(const char* bytes, std::size_t size) noexcept {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return {};
    const bool console = is_console(output);
    // Windows text ends its lines in CR LF; a console takes UTF-16.
    std::error_code failure;
    while (size != 0) {
        char chunk[512];
        std::size_t chunk_size = 0;
        std::size_t taken = 0;
        while (taken != size && chunk_size < sizeof chunk - 8) {
            if (bytes[taken] == '\n') chunk[chunk_size++] = '\r';
            chunk[chunk_size++] = bytes[taken++];
        }
        // A character is never split between two chunks.
        while (taken != size && (bytes[taken] & 0xC0) == 0x80)
            chunk[chunk_size++] = bytes[taken++];
        bytes += taken;
        size -= taken;
        if (console) {
            char16_t wide[sizeof chunk];
            const std::size_t units = text::utf8_to_utf16({chunk, chunk_size}, wide, sizeof chunk);
            failure = write_whole(units, [&](std::size_t at, DWORD left, DWORD& put) {
                return WriteConsoleW(output, wide + at, left, &put, nullptr);
            });
        } else {
            failure = write_whole(chunk_size, [&](std::size_t at, DWORD left, DWORD& put) {
                return WriteFile(output, chunk + at, left, &put, nullptr);
            });
        }
        if (failure) return failure;
    }
    return {};
}

void hold_window_if_alone(std::string_view closing_prompt) noexcept {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD processes[2];
    if (!text::holds_window_open(GetConsoleProcessList(processes, 2), is_console(input),
                                 IsWindowVisible(GetConsoleWindow()) != FALSE)) {
        return;
    }
    console_output console;
    write_line(console, closing_prompt);
    const line_input_mode mode(input);
    FlushConsoleInputBuffer(input);
    wchar_t typed[64];
    DWORD got = 0;
    while (ReadConsoleW(input, typed, 64, &got, nullptr) && got != 0) {
        if (typed[got - 1] == L'\n') break;
    }
}

}  // namespace platform
