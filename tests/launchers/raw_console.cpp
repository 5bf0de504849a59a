// Starts a program at this console with the console's input mode as a text
// UI or a REPL may leave it: line input, echo and processed input off. Once
// the program has ended it says whether the program gave the mode back, puts
// the old mode back itself, and exits with the program's exit status.
// Usage: raw_console PROGRAM

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD before = 0;
    if (!GetConsoleMode(input, &before)) return 3;
    constexpr DWORD raw = ENABLE_WINDOW_INPUT;
    if (!SetConsoleMode(input, raw)) return 4;
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        SetConsoleMode(input, before);
        return 5;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    DWORD after = 0;
    GetConsoleMode(input, &after);
    std::printf(after == raw ? "console mode given back\n" : "console mode changed\n");
    SetConsoleMode(input, before);
    return static_cast<int>(status);
}
