#pragma once

// What an interruption (Ctrl-C, Ctrl-Break, a closed console) undoes before
// the process ends as it would have: the temporary, while one exists, is
// removed, and the console's input mode, while the prompt changed it, is
// put back. The
// console's control handler runs on a thread of its own, so the temporary
// and the file are kept in step by a lock.

#include "system/interruptions.h"

namespace platform::windows {

// Names the temporary an interruption must remove, or none; called only
// while interruptions are held.
void set_interrupted_temporary(const wchar_t* temporary) noexcept;

// The console input mode an interruption puts back on `input`, while the
// prompt has set its own; `input` nullptr for none.
void set_interrupted_console_mode(void* input, unsigned long mode) noexcept;

}  // namespace platform::windows
