/*
 * Joins the end-to-end tests to the process runner: it fills in the options for one run of the
 * converter, words an error code for comparison and, outside Windows, builds shell commands, a
 * copy of the executable for other users and a FIFO that holds data before its reader opens it. A
 * failed FIFO call throws, so a test stops there rather than going on with half a fixture.
 */
#include "tests/support/e2e.h"

#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace test_support {

run_result run_in(const scratch_dir& dir, const std::string& input,
                  std::optional<std::uintmax_t> file_size_limit) {
    run_options options;
    options.working_dir = dir.path();
    options.input = input;
    options.file_size_limit = file_size_limit;
    return run_program(MESH_CONVERT_EXE, options);
}

std::string system_words(unsigned code) {
#if defined(_WIN32)
    wchar_t wide[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, wide, 512, nullptr);
    // System messages end in a line break, which the expected texts leave out. A failed lookup
    // gives n == 0 and so an empty string.
    while (n != 0 && (wide[n - 1] == L'\n' || wide[n - 1] == L'\r' || wide[n - 1] == L' '))
        --n;
    std::string words;
    for (DWORD i = 0; i != n; ++i)
        words += static_cast<char>(wide[i]);  // the texts the tests expect are ASCII
    return words;
#else
    return "error " + std::to_string(code);
#endif
}

#if !defined(_WIN32)

std::string why_no_tracing() {
    if (under_emulation())
        return "under emulation strace sees the emulator's calls, not the converter's";
    if (std::system("strace -V >/dev/null 2>&1") != 0) return "strace is not installed";
    return {};
}

std::string shell_command(const std::filesystem::path& program) {
    std::string command;
    if (is_foreign_program(program.string())) {
        for (const std::string& word : emulator_words())
            command += "\"" + word + "\" ";
    }
    return command + "\"" + program.string() + "\"";
}

program_for_anyone::program_for_anyone() {
    // Other users get only the right to pass through the folder: they can reach the copy by its
    // path but cannot list what is beside it.
    std::filesystem::permissions(tools_.path(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_exec);
    std::filesystem::copy_file(MESH_CONVERT_EXE, path());
}

fifo_listing::fifo_listing(const scratch_dir& dir, const std::string& name,
                           const std::string& bytes) {
    const std::string path = (dir.path() / name).string();
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // Opened for reading too, so that opening does not wait for a reader.
    fd_ = ::open(path.c_str(), O_RDWR);
    // Nobody reads yet, so `bytes` has to fit into the FIFO's buffer; a larger write would wait
    // here.
    if (fd_ < 0 || ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot fill the FIFO");
}

fifo_listing::~fifo_listing() {
    if (fd_ >= 0) ::close(fd_);
}

void fifo_listing::finish(const std::string& rest) {
    if (::write(fd_, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size()))
        throw std::runtime_error("cannot finish the FIFO");
    ::close(fd_);
    // The close gave the reader its end of file; -1 keeps the destructor from closing the same
    // number again.
    fd_ = -1;
}

#endif

}  // namespace test_support
