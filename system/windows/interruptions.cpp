#include "system/windows/interruptions.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "system/file.h"

namespace platform {

namespace windows {

namespace {

CRITICAL_SECTION interruption_lock;
const wchar_t* interrupted_temporary = nullptr;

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

interruptions_blocked::interruptions_blocked() noexcept {
    EnterCriticalSection(&interruption_lock);
}

interruptions_blocked::~interruptions_blocked() {
    LeaveCriticalSection(&interruption_lock);
}

void set_interrupted_temporary(const wchar_t* temporary) noexcept {
    interrupted_temporary = temporary;
}

}  // namespace windows

void prepare_file_io() noexcept {
    InitializeCriticalSection(&windows::interruption_lock);
    SetConsoleCtrlHandler(windows::on_console_event, TRUE);
}

}  // namespace platform
