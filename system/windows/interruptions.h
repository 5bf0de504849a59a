#pragma once

// What an interruption (Ctrl-C, Ctrl-Break, a closed console) removes before
// the process ends as it would have: the temporary, while one exists. The
// console's control handler runs on a thread of its own, so the temporary
// and the file are kept in step by a lock.

namespace platform::windows {

// Holds the control handler off for as long as it lives.
class interruptions_blocked {
  public:
    interruptions_blocked() noexcept;
    ~interruptions_blocked();
    interruptions_blocked(const interruptions_blocked&) = delete;
    interruptions_blocked& operator=(const interruptions_blocked&) = delete;
};

// Names the temporary an interruption must remove, or none; called only
// while interruptions are blocked.
void set_interrupted_temporary(const wchar_t* temporary) noexcept;

}  // namespace platform::windows
