#include "tests/support/process.h"

#include <stdexcept>

#if defined(_WIN32)
#error "run_program has no Windows branch yet"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace test_support {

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

}  // namespace test_support
