#pragma once

// What an interruption removes before the process ends as it would have:
// the temporary, while one with a name exists.

#include <signal.h>

#include "system/posix/calls.h"

namespace platform::posix {

// Names the temporary an interruption must remove, or none; called only
// while interruptions are blocked, so that it names a file of ours exactly
// while one exists.
void set_interrupted_temporary(const folder_entry* temporary) noexcept;

// Holds every signal back for as long as it lives.
class interruptions_blocked {
  public:
    interruptions_blocked() noexcept {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~interruptions_blocked() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    interruptions_blocked(const interruptions_blocked&) = delete;
    interruptions_blocked& operator=(const interruptions_blocked&) = delete;

  private:
    sigset_t before_;
};

}  // namespace platform::posix
