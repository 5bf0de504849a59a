#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace test_support {

// A fresh, empty directory that is removed with everything in it.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to the relative `name` (UTF-8), creating directories on the way.
    void put(const std::string& name, std::string_view bytes) const;

    // The bytes of the relative `name` (UTF-8).
    std::string read(const std::string& name) const;

    // Creates everything in `entries`, in the notation of contents().
    void lay_out(const std::map<std::string, std::string>& entries) const;

    // Everything below the directory, by relative name: each regular file
    // with its bytes; a directory with a trailing '/' and no bytes; a
    // symbolic link with a trailing '@' and its target; any other kind of
    // file (a FIFO) with a trailing '|' and no bytes. Links are not followed.
    std::map<std::string, std::string> contents() const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace test_support
