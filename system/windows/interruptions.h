#pragma once

// What an interruption (Ctrl-C, Ctrl-Break, a closed console) removes before
// the process ends as it would have: the temporary, while one exists. The
// console's control handler runs on a thread of its own, so the temporary
// and the file are kept in step by a lock.

#include "system/interruptions.h"

namespace platform::windows {

// Names the temporary an interruption must remove, or none; called only
// while interruptions are held.
void set_interrupted_temporary(const wchar_t* temporary) noexcept;

}  // namespace platform::windows
