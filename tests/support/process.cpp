#include "tests/support/process.h"

#include <stdexcept>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace test_support {

#if defined(_WIN32)

run_result run_program(const std::filesystem::path& program, const run_options& options) {
    if (options.file_size_limit || options.closed_standard_streams) {
        throw std::invalid_argument("no file-size limits or closed streams on Windows");
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0) ||
        !CreatePipe(&out_read, &out_write, &inherit, 0)) {
        throw std::runtime_error("CreatePipe");
    }
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + program.wstring() + L"\"";
    const std::wstring directory = options.working_dir.wstring();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.c_str(), &startup, &process)) {
        throw std::runtime_error("CreateProcess");
    }
    CloseHandle(process.hThread);
    CloseHandle(in_read);
    CloseHandle(out_write);

    // Inputs are far below a pipe's capacity, so writing all first cannot block.
    DWORD put = 0;
    if (!options.input.empty()) {
        WriteFile(in_write, options.input.data(), static_cast<DWORD>(options.input.size()), &put,
                  nullptr);
    }
    CloseHandle(in_write);

    run_result result;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(out_read, chunk, sizeof chunk, &got, nullptr) && got != 0) {
        result.output.append(chunk, got);
    }
    CloseHandle(out_read);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (GetExitCodeProcess(process.hProcess, &status))
        result.exit_status = static_cast<int>(status);
    CloseHandle(process.hProcess);
    return result;
}

#else

run_result run_program(const std::filesystem::path& program, const run_options& options) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(to_child[0], STDIN_FILENO);
        ::dup2(from_child[1], STDOUT_FILENO);
        ::close(to_child[0]);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::close(from_child[1]);
        if (options.closed_standard_streams) {
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
        }
        if (::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        // The tool must survive a file-size limit on its own, so SIGXFSZ is
        // left at its default here.
        ::signal(SIGXFSZ, SIG_DFL);
        const std::string path = program.string();
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);

    // Inputs are far below a pipe's capacity, so writing all first cannot block.
    ::signal(SIGPIPE, SIG_IGN);
    const char* in = options.input.data();
    std::size_t left = options.input.size();
    while (left != 0) {
        const ssize_t put = ::write(to_child[1], in, left);
        if (put <= 0) break;
        in += put;
        left -= static_cast<std::size_t>(put);
    }
    ::close(to_child[1]);

    run_result result;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(from_child[0], chunk, sizeof chunk);
        if (got <= 0) break;
        result.output.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(from_child[0]);

    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

#endif

}  // namespace test_support
