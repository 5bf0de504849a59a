#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct run_options {
    std::filesystem::path working_dir;
    std::string input;  // all of standard input
    // Standard input opened from this path instead, one handle for all runs.
    std::optional<std::filesystem::path> input_path;
    // The program is started this many times, one after the other, all on
    // the same standard input; their outputs follow one another.
    int runs = 1;
    std::optional<std::uintmax_t> file_size_limit;      // bytes any one file may grow to (POSIX)
    std::optional<std::uintmax_t> address_space_limit;  // bytes of address space (POSIX)
    std::optional<unsigned> open_files_limit;           // RLIMIT_NOFILE (POSIX)
    std::optional<unsigned> umask;                      // the run's umask (POSIX)
    bool closed_standard_streams = false;  // start with no standard input or output (POSIX)
    // Run as `nobody` when this process is root, so that permissions mean
    // what they mean to a user (POSIX).
    bool unprivileged = false;
    // Standard output a non-blocking pipe (PIPE_NOWAIT on Windows), full when
    // the run starts and read only this long after it; what filled it is not
    // in the output.
    std::optional<std::chrono::milliseconds> full_output_read_after;
    // Standard output this file instead, created afresh or opened for
    // appending, as a launcher that hands the run a file opens it (Windows).
    std::optional<std::filesystem::path> output_path;
    bool output_appended = false;
    // The reader of standard output goes away once it has this many bytes.
    std::optional<std::size_t> console_kept;
    // Sent once standard output holds `after` (POSIX), right after
    // `first`, if given, has looked at the run as it stands.
    struct interruption {
        std::string after;
        int signal;
        std::function<void()> first = nullptr;
    };
    std::optional<interruption> interrupt;
    // A run still going then is killed, and the result says so.
    std::chrono::seconds time_limit{60};
};

struct run_result {
    std::string output;    // all of standard output that was read
    int exit_status = -1;  // of the last run; -1 when it did not exit normally
    int signal = 0;        // the signal that ended the last run (POSIX)
    bool timed_out = false;
};

run_result run_program(const std::filesystem::path& program, const run_options& options);

// One run for each of `each`, all started before any is awaited, so that
// they race. On POSIX they are started from this thread, one fork after the
// other: forking from many threads at once hangs now and then under
// qemu-user. Each takes its working folder, input and time limit.
std::vector<run_result> run_programs_at_once(const std::filesystem::path& program,
                                             const std::vector<run_options>& each);

// The emulator, with its arguments, that programs built for another
// processor run under (qemu-user for a cross build); none on the build's own.
std::vector<std::string> emulator_words();
bool under_emulation();

// Whether `path` is a program built for another processor, which must be
// started under emulator_words() (POSIX).
bool is_foreign_program(const std::string& path);

}  // namespace test_support
