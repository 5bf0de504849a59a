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

    // Writes `bytes` to the relative `name`, creating directories on the way.
    void put(const std::string& name, std::string_view bytes) const;

    // Every regular file below the directory, by relative name, with its
    // bytes; directories appear with a trailing '/' and no bytes.
    std::map<std::string, std::string> contents() const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace test_support
