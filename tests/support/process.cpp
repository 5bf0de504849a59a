/*
 * Runs a program as a child process, feeds its standard input, gathers its standard output and
 * tells how it ended, once for Windows and once for POSIX. run_program makes the input and calls
 * run_once for each of options.runs, and every run appends to the same result. On POSIX, run_once
 * and run_programs_at_once fork and leave the child to start_child, which sets up its streams,
 * user, limits and signals before the exec. The parent closes its copies of the child's pipe ends,
 * because a read sees the end of the output only once no writer is left.
 */
#include "tests/support/process.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace test_support {

namespace {

using clock = std::chrono::steady_clock;

}  // namespace

// Cuts the list at each bar and drops empty words: "a||b" gives "a" and "b". The loop runs up to
// at == list.size(), where find gives npos, so the last word needs no bar after it.
std::vector<std::string> emulator_words() {
    std::vector<std::string> words;
#if defined(MESH_CONVERT_TEST_EMULATOR)
    const std::string list = MESH_CONVERT_TEST_EMULATOR;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find('|', at), list.size());
        if (end != at) words.push_back(list.substr(at, end - at));
        at = end + 1;
    }
#endif
    return words;
}

bool under_emulation() {
    return !emulator_words().empty();
}

#if !defined(_WIN32)
// Goes by the four bytes that open an ELF file, and only where an emulator is set. A script, a
// file too short for them or one that cannot be opened counts as not foreign.
bool is_foreign_program(const std::string& path) {
    if (!under_emulation()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[4] = {};
    const bool read = ::read(fd, header, 4) == 4;
    ::close(fd);
    return read && header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
}
#endif

#if defined(_WIN32)

namespace {

// One run, its standard input read from `input`; its output is appended.
int run_once(const std::filesystem::path& program, const run_options& options, HANDLE input,
             run_result& result) {
    // The child gets its standard handles by inheritance, so they must be made inheritable here.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = INVALID_HANDLE_VALUE;
    HANDLE out_write;
    // Counts the bytes put into the pipe ahead of the program, so that exactly as many are taken
    // off before its own output is kept.
    std::size_t filler = 0;
    if (options.output_path) {
        // With FILE_APPEND_DATA alone each write lands at the end of the file, and OPEN_ALWAYS
        // keeps what is there; otherwise CREATE_ALWAYS empties the file at every run.
        out_write = CreateFileW(options.output_path->c_str(),
                                options.output_appended ? FILE_APPEND_DATA : GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                options.output_appended ? OPEN_ALWAYS : CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out_write == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the output");
    } else {
        if (!CreatePipe(&out_read, &out_write, &inherit, 0)) throw std::runtime_error("CreatePipe");
        // The child must not hold the read end itself, or its writes would still find a reader
        // after this process has closed its own.
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    }
    if (options.full_output_read_after) {
        // Without waiting, a write to a full pipe returns with nothing put instead of blocking
        // this process for good. Blocks go in first, then single bytes fill what room is left.
        DWORD no_wait = PIPE_NOWAIT;
        if (!SetNamedPipeHandleState(out_write, &no_wait, nullptr, nullptr))
            throw std::runtime_error("SetNamedPipeHandleState");
        const char block[4096] = {};
        for (DWORD size : {DWORD{sizeof block}, DWORD{1}}) {
            DWORD put = 0;
            while (WriteFile(out_write, block, size, &put, nullptr) && put != 0)
                filler += put;
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The quotes keep a path with spaces one word. CreateProcessW may write into the command line,
    // so it is given a buffer of its own and not a constant.
    std::wstring command = L"\"" + program.wstring() + L"\"";
    const std::wstring directory = options.working_dir.wstring();
    PROCESS_INFORMATION process{};
    // Under Wine on a loaded machine a start now and then fails before the
    // program runs at all; that says nothing of the program, so it is tried
    // again a few times before the row fails, with the system's reason.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           directory.c_str(), &startup, &process)) {
            break;
        }
        // Taken before any other call can overwrite it. Five attempts with 200 ms between them
        // wait 800 ms at most.
        const DWORD error = GetLastError();
        if (attempt == 5) throw std::runtime_error("CreateProcess: error " + std::to_string(error));
        Sleep(200);
    }
    CloseHandle(process.hThread);
    // While this copy of the write end stayed open, the reads below would never come to the end of
    // the output.
    CloseHandle(out_write);

    std::size_t kept = 0;
    char chunk[4096];
    DWORD got = 0;
    if (options.full_output_read_after) {
        // The program meets a full pipe for this long before any room is made.
        Sleep(static_cast<DWORD>(options.full_output_read_after->count()));
        DWORD blocking = PIPE_WAIT;
        SetNamedPipeHandleState(out_read, &blocking, nullptr, nullptr);
        // Never asks for more than the filler left, so none of the program's own bytes are lost:
        // with 5000 to go, at most 4096 are asked for first, then the rest.
        while (filler != 0 &&
               ReadFile(out_read, chunk, static_cast<DWORD>(std::min(filler, sizeof chunk)), &got,
                        nullptr))
            filler -= got;
    }
    // kept counts this run alone, as result.output may hold earlier runs. The limit is looked at
    // between reads, so a limit of 10 and a first read of 50 bytes keeps all 50.
    while (out_read != INVALID_HANDLE_VALUE &&
           !(options.console_kept && kept >= *options.console_kept) &&
           ReadFile(out_read, chunk, sizeof chunk, &got, nullptr) && got != 0) {
        result.output.append(chunk, got);
        kept += got;
    }
    if (out_read != INVALID_HANDLE_VALUE) CloseHandle(out_read);

    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(options.time_limit);
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        // TerminateProcess only sets the end going; the wait after it makes sure that the process
        // is gone before the caller goes on.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timed_out = true;
    }
    DWORD status = 0;
    // Stays -1 for a run that was stopped. A status with its top bit set turns negative:
    // 0xC0000005 becomes -1073741819.
    int exit_status = -1;
    if (!result.timed_out && GetExitCodeProcess(process.hProcess, &status)) {
        exit_status = static_cast<int>(status);
    }
    CloseHandle(process.hProcess);
    return exit_status;
}

}  // namespace

run_result run_program(const std::filesystem::path& program, const run_options& options) {
    // Refused rather than passed over: a run without the condition asked for would prove nothing
    // about it.
    if (options.file_size_limit || options.address_space_limit || options.closed_standard_streams ||
        options.interrupt) {
        throw std::invalid_argument("no such limits, streams or signals on Windows");
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read;
    if (options.input_path) {
        // One handle for every run, so that they share its position as a
        // shell's redirection from a file has them do.
        in_read = CreateFileW(options.input_path->c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (in_read == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the input");
    } else {
        HANDLE in_write;
        if (!CreatePipe(&in_read, &in_write, &inherit, 0)) throw std::runtime_error("CreatePipe");
        // A child holding the write end of its own input would wait for an end that never comes.
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        // Inputs are far below a pipe's capacity, so writing all first cannot block.
        DWORD put = 0;
        if (!options.input.empty()) {
            WriteFile(in_write, options.input.data(), static_cast<DWORD>(options.input.size()),
                      &put, nullptr);
        }
        CloseHandle(in_write);
    }

    run_result result;
    // The exit status is the last run's, while the output is that of all runs together, and
    // timed_out stays set once a run has set it.
    for (int run = 0; run != options.runs; ++run)
        result.exit_status = run_once(program, options, in_read, result);
    CloseHandle(in_read);
    return result;
}

std::vector<run_result> run_programs_at_once(const std::filesystem::path& program,
                                             const std::vector<run_options>& each) {
    // Sized before any thread starts, so each thread writes to an element of its own and none of
    // them moves.
    std::vector<run_result> results(each.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i != each.size(); ++i)
        threads.emplace_back([&, i] { results[i] = run_program(program, each[i]); });
    for (auto& thread : threads)
        thread.join();
    return results;
}

#else

namespace {

// A signal the test itself takes (a lease's break) is no end of the output.
int wait_for_input(pollfd& out, int timeout_ms) {
    // The result is 0 when the time is up, and positive also when the writer has gone, where the
    // next read gives 0. After a signal the wait starts again with the full timeout.
    int ready;
    do
        ready = ::poll(&out, 1, timeout_ms);
    while (ready < 0 && errno == EINTR);
    return ready;
}

// Runs in the forked child and never returns: 126 tells of a failed set-up, 127 of a failed exec.
// It leaves by _exit, so that buffers and exit handlers copied from the parent are not run a
// second time.
[[noreturn]] void start_child(const std::filesystem::path& program, const run_options& options,
                              int input, int output, const passwd* user) {
    if (options.input_path) {
        // Opened anew in each child, so every run reads the file from its start. This comes before
        // the change of user and folder, so the test's own rights and working folder apply to the
        // path.
        input = ::open(options.input_path->c_str(), O_RDONLY);
        if (input < 0) ::_exit(126);
    }
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    // Nothing of this process's own reaches the run: its descriptors count
    // against the limits a row sets.
    ::close_range(STDERR_FILENO + 1, ~0u, 0);
    // With 0 and 1 free, files that the program opens can be given those numbers, as the lowest
    // free descriptor is handed out first.
    if (options.closed_standard_streams) {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
    }
    // The user goes last: once root is given up, the groups can no longer be changed. The chdir
    // below is then checked against the new user's rights.
    if (user != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
                            ::setuid(user->pw_uid) != 0)) {
        ::_exit(126);
    }
    if (::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
    if (options.file_size_limit) {
        // Soft and hard limit are the same, so an unprivileged program cannot raise its own.
        const rlimit limit{*options.file_size_limit, *options.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (options.open_files_limit) {
        const rlimit limit{*options.open_files_limit, *options.open_files_limit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    if (options.umask) ::umask(static_cast<mode_t>(*options.umask));
    if (options.address_space_limit) {
        // Holds for this process at once, so the words and argv below are built under it too.
        const rlimit limit{*options.address_space_limit, *options.address_space_limit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    // The tool must cope with each signal on its own, so they start at
    // their defaults, whatever this process does with them.
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    // A signal that dumps core must not leave one in the scratch folder.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // The signal mask outlives an exec, so a signal blocked in the test would otherwise stay
    // blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const std::string path = program.string();
    // A program built for another processor starts under its emulator;
    // scripts and the host's own programs start as they are.
    std::vector<std::string> words;
    // Asked after the chdir, so a relative path with a slash in it names the same file here as in
    // the exec. The program's path follows the emulator's words as their last argument.
    if (is_foreign_program(path)) words = emulator_words();
    words.push_back(path);
    // These point into the strings of words, which must not change from here on; execvp needs the
    // null at the end.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// One run, its standard input read from `input`; its output is appended.
int run_once(const std::filesystem::path& program, const run_options& options, int input,
             run_result& result) {
    // Only root can change user; a test run by anyone else is unprivileged already. The entry is
    // looked up before the fork, and the child uses its copy.
    const passwd* const user =
        options.unprivileged && ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (options.unprivileged && ::geteuid() == 0 && user == nullptr) {
        throw std::runtime_error("no user nobody");
    }
    int from_child[2];
    if (::pipe(from_child) != 0) throw std::runtime_error("pipe");
    std::size_t filler = 0;
    // The flag belongs to the open pipe and not to the descriptor, so the child's writes do not
    // wait either: on a full pipe they fail with EAGAIN.
    if (options.full_output_read_after) {
        ::fcntl(from_child[1], F_SETFL, ::fcntl(from_child[1], F_GETFL) | O_NONBLOCK);
        const char block[4096] = {};
        // Whole blocks until one is refused, then single bytes for what is left. A Linux pipe of
        // 65536 bytes takes sixteen blocks.
        for (ssize_t put; (put = ::write(from_child[1], block, sizeof block)) > 0;)
            filler += static_cast<std::size_t>(put);
        for (ssize_t put; (put = ::write(from_child[1], block, 1)) > 0;)
            filler += static_cast<std::size_t>(put);
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(from_child[0]);
        start_child(program, options, input, from_child[1], user);
    }
    ::close(from_child[1]);

    // One deadline for reading the output and for the exit after it; a delay before the output is
    // read counts against it too.
    const auto deadline = clock::now() + options.time_limit;
    const auto left_ms = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // Never below 0, since poll takes a negative timeout as no limit at all.
        return static_cast<int>(std::max<long long>(left.count(), 0));
    };
    // Where this run's output starts, so that console_kept and the text to interrupt after are not
    // met by what an earlier run printed.
    const std::size_t first = result.output.size();
    if (options.full_output_read_after) {
        std::this_thread::sleep_for(*options.full_output_read_after);
        char drained[4096];
        while (filler != 0) {
            const ssize_t got = ::read(from_child[0], drained, std::min(filler, sizeof drained));
            if (got <= 0) throw std::runtime_error("cannot drain the filled pipe");
            filler -= static_cast<std::size_t>(got);
        }
    }
    bool interrupted = false;
    char chunk[4096];
    for (;;) {
        // Leaving early closes the read end below, so whatever the program writes after that finds
        // no reader.
        if (options.console_kept && result.output.size() - first >= *options.console_kept) break;
        pollfd out{from_child[0], POLLIN, 0};
        if (wait_for_input(out, left_ms()) <= 0) break;
        const ssize_t got = ::read(from_child[0], chunk, sizeof chunk);
        if (got <= 0) break;
        result.output.append(chunk, static_cast<std::size_t>(got));
        // Searches everything from this run after each read, so a text split between two reads is
        // still found. The signal is sent once, after the caller's own step if there is one.
        if (options.interrupt && !interrupted &&
            result.output.find(options.interrupt->after, first) != std::string::npos) {
            if (options.interrupt->first) options.interrupt->first();
            ::kill(pid, options.interrupt->signal);
            interrupted = true;
        }
    }
    ::close(from_child[0]);

    int status = 0;
    // The end of the output is not the end of the program, which may close its output and go on.
    // It is looked for every 2 ms, and after a kill the second waitpid still collects it, leaving
    // no zombie.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (left_ms() == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timed_out = true;
            break;
        }
        ::usleep(2000);
    }
    // The SIGKILL sent above at the deadline is not reported as the program's own end; timed_out
    // tells of it.
    result.signal = WIFSIGNALED(status) && !result.timed_out ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

run_result run_program(const std::filesystem::path& program, const run_options& options) {
    if (options.output_path) throw std::invalid_argument("an output file is for Windows runs");
    int to_child[2];
    if (::pipe(to_child) != 0) throw std::runtime_error("pipe");
    // Inputs are far below a pipe's capacity, so writing all first cannot block.
    ::signal(SIGPIPE, SIG_IGN);
    const char* in = options.input.data();
    std::size_t left = options.input.size();
    // A write may take only part of the bytes, so it goes on from where the last one stopped.
    while (left != 0) {
        const ssize_t put = ::write(to_child[1], in, left);
        if (put <= 0) break;
        in += put;
        left -= static_cast<std::size_t>(put);
    }
    ::close(to_child[1]);

    run_result result;
    // The write end is closed by now, so the input ends after its last byte. All runs share this
    // one pipe, and each reads on from where the one before stopped.
    for (int run = 0; run != options.runs; ++run)
        result.exit_status = run_once(program, options, to_child[0], result);
    ::close(to_child[0]);
    return result;
}

// Starts every program first and only then gathers results, in the order of `each`. Each runs
// once, as the test's own user: what run_once sees to, such as runs, console_kept and interrupt,
// has no effect here.
std::vector<run_result> run_programs_at_once(const std::filesystem::path& program,
                                             const std::vector<run_options>& each) {
    ::signal(SIGPIPE, SIG_IGN);
    struct started {
        pid_t pid;
        int output;
        clock::time_point deadline;
    };
    std::vector<started> runs;
    for (const run_options& options : each) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
        // Inputs are far below a pipe's capacity, so writing all first cannot block.
        if (::write(to_child[1], options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size())) {
            throw std::runtime_error("write");
        }
        ::close(to_child[1]);
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork");
        // The child also inherits the read ends of the runs started before it; start_child closes
        // them along with everything else above standard error.
        if (pid == 0) {
            ::close(from_child[0]);
            start_child(program, options, to_child[0], from_child[1], nullptr);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        // Each deadline counts from the run's own start, so time spent gathering one run does not
        // lengthen the next one's.
        runs.push_back({pid, from_child[0], clock::now() + options.time_limit});
    }
    // A run's output is far below a pipe's capacity too, so none waits on
    // being read while another is.
    std::vector<run_result> results(runs.size());
    for (std::size_t i = 0; i != runs.size(); ++i) {
        const auto left_ms = [&] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                runs[i].deadline - clock::now());
            return static_cast<int>(std::max<long long>(left.count(), 0));
        };
        char chunk[4096];
        for (;;) {
            pollfd out{runs[i].output, POLLIN, 0};
            if (wait_for_input(out, left_ms()) <= 0) break;
            const ssize_t got = ::read(runs[i].output, chunk, sizeof chunk);
            if (got <= 0) break;
            results[i].output.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(runs[i].output);
        int status = 0;
        while (::waitpid(runs[i].pid, &status, WNOHANG) == 0) {
            // Reached only while the program still runs, so one that has ended by the time its
            // turn comes is not called timed out, however late that is.
            if (left_ms() == 0) {
                ::kill(runs[i].pid, SIGKILL);
                ::waitpid(runs[i].pid, &status, 0);
                results[i].timed_out = true;
                break;
            }
            ::usleep(2000);
        }
        results[i].signal = WIFSIGNALED(status) && !results[i].timed_out ? WTERMSIG(status) : 0;
        results[i].exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return results;
}

#endif

}  // namespace test_support
