#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

struct run_options {
    std::filesystem::path working_dir;
    std::string input;                              // all of standard input
    std::optional<std::uintmax_t> file_size_limit;  // bytes any one file may grow to
    bool closed_standard_streams = false;  // start with no standard input or output (POSIX)
};

struct run_result {
    std::string output;    // all of standard output
    int exit_status = -1;  // -1 when the process did not exit normally
};

run_result run_program(const std::filesystem::path& program, const run_options& options);

}  // namespace test_support
