#pragma once

// What the end-to-end tests share: a run in a scratch folder, the system's
// own words for an error, an executable any user may run, and a listing fed
// through a FIFO.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"

namespace test_support {

#if defined(_WIN32)
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

// The real executable run once in `dir` with all of `input` on standard input.
run_result run_in(const scratch_dir& dir, const std::string& input,
                  std::optional<std::uintmax_t> file_size_limit = std::nullopt);

// The system's own words for a Windows error code, as the tool gives them;
// elsewhere a placeholder no row expects.
std::string system_words(unsigned code);

#if !defined(_WIN32)

// Why the system calls of a run cannot be traced or injected here, or
// nothing where strace can.
std::string why_no_tracing();

// `program` as a shell starts it: under the emulator where it is built for
// another processor, each word in double quotes for sh.
std::string shell_command(const std::filesystem::path& program);

// The executable copied where an unprivileged user can surely run it.
class program_for_anyone {
  public:
    program_for_anyone();
    std::filesystem::path path() const { return tools_.path() / "mesh_convert"; }

  private:
    scratch_dir tools_;
};

// A listing fed through a FIFO whose writer keeps its end open, as a
// producer waiting for the mesh does: held open for as long as this lives.
class fifo_listing {
  public:
    fifo_listing(const scratch_dir& dir, const std::string& name, const std::string& bytes);
    ~fifo_listing();
    // Writes the rest of the listing and lets it end.
    void finish(const std::string& rest);
    fifo_listing(const fifo_listing&) = delete;
    fifo_listing& operator=(const fifo_listing&) = delete;

  private:
    int fd_ = -1;
};

#endif

}  // namespace test_support
