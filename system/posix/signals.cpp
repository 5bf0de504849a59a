#include "system/posix/signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "system/file.h"

namespace platform {

namespace posix {

namespace {

// The temporary that an interruption must remove, set and cleared only while
// every signal is held back, so that it names a file of ours exactly while
// one exists.
std::atomic<const folder_entry*> interrupted_temporary{nullptr};
std::atomic<const made_file*> interrupted_made_file{nullptr};
static_assert(std::atomic<const folder_entry*>::is_always_lock_free);
static_assert(std::atomic<const made_file*>::is_always_lock_free);

// Every signal whose default action ends the process, but SIGPIPE and
// SIGXFSZ, which are ignored so that their failures can be reported.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
};

extern "C" void on_ending_signal(int signal) {
    // Only async-signal-safe calls from here on.
    if (const folder_entry* temporary = interrupted_temporary.load()) {
        ::unlinkat(temporary->folder, temporary->name, 0);
    }
    // Racing runs through other links may have put their mesh there by now.
    if (const made_file* made = interrupted_made_file.load()) {
        struct stat there;
        if (::fstatat(made->place.folder, made->place.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == made->device && there.st_ino == made->inode && there.st_size == 0)
            ::unlinkat(made->place.folder, made->place.name, 0);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal, &default_action, nullptr);
    // Held back until this handler returns, and then ends the process as it
    // would have ended without us (a fault, returned to, faults again).
    ::raise(signal);
}

}  // namespace

void set_interrupted_temporary(const folder_entry* temporary) noexcept {
    interrupted_temporary.store(temporary);
}

void set_interrupted_made_file(const made_file* made) noexcept {
    interrupted_made_file.store(made);
}

}  // namespace posix

interruptions_held::interruptions_held() noexcept {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before_);
}

interruptions_held::~interruptions_held() {
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void prepare_file_io() noexcept {
    using posix::ending_signals;
    using posix::on_ending_signal;
    std::signal(SIGXFSZ, SIG_IGN);
    // A run that overflows its stack still removes its temporary: the
    // handler runs on a stack of its own, which it needs little of.
    alignas(16) static char handler_stack[32 * 1024];
    stack_t alternate{};
    alternate.ss_sp = handler_stack;
    alternate.ss_size = sizeof handler_stack;
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_ONSTACK;
    sigfillset(&action.sa_mask);
    const auto take = [&](int signal) {
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
        ::sigaction(signal, &action, nullptr);
    };
    for (const int signal : ending_signals)
        take(signal);
#if defined(SIGRTMIN)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        take(signal);
#endif
}

}  // namespace platform
