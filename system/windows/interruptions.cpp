#include "system/windows/interruptions.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "system/file.h"

namespace platform {

namespace windows {

namespace {

// Made on first use: a hold may come before prepare_file_io (in tests).
CRITICAL_SECTION& interruption_lock() noexcept {
    static struct made {
        CRITICAL_SECTION lock;
        made() noexcept { InitializeCriticalSection(&lock); }
    } once;
    return once.lock;
}

const wchar_t* interrupted_temporary = nullptr;
HANDLE interrupted_console = nullptr;
DWORD interrupted_console_mode = 0;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
        return FALSE;
    }
    // Never left: the process ends now, before the run could rename the file.
    EnterCriticalSection(&interruption_lock());
    // The file is open, shared for deletion: it goes when the process ends.
    if (interrupted_temporary) DeleteFileW(interrupted_temporary);
    if (interrupted_console) SetConsoleMode(interrupted_console, interrupted_console_mode);
    return FALSE;  // the default handler ends the process, as without us
}

}  // namespace

void set_interrupted_temporary(const wchar_t* temporary) noexcept {
    interrupted_temporary = temporary;
}

void set_interrupted_console_mode(void* input, unsigned long mode) noexcept {
    const interruptions_held held;
    interrupted_console = input;
    interrupted_console_mode = mode;
}

}  // namespace windows

interruptions_held::interruptions_held() noexcept {
    EnterCriticalSection(&windows::interruption_lock());
}

interruptions_held::~interruptions_held() {
    LeaveCriticalSection(&windows::interruption_lock());
}

void prepare_file_io() noexcept {
    windows::interruption_lock();
    SetConsoleCtrlHandler(windows::on_console_event, TRUE);
}

}  // namespace platform
