#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace platform {

// Holds back every interruption (Ctrl-C, a closed terminal or console, a
// request to end) for as long as it lives; one that comes meanwhile takes
// effect when the last hold ends. Only a kill or a power loss passes it.
class interruptions_held {
  public:
    interruptions_held() noexcept;
    ~interruptions_held();
    interruptions_held(const interruptions_held&) = delete;
    interruptions_held& operator=(const interruptions_held&) = delete;

  private:
#if !defined(_WIN32)
    sigset_t before_;
#endif
};

}  // namespace platform
