#include "tests/support/scratch_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace test_support {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt != 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("mesh_convert_" + std::to_string(pick()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch directory");
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void scratch_dir::put(const std::string& name, std::string_view bytes) const {
    const fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void scratch_dir::lay_out(const std::map<std::string, std::string>& entries) const {
    for (const auto& [name, bytes] : entries) {
        const std::string bare = name.substr(0, name.size() - 1);
        if (name.ends_with('/')) {
            fs::create_directories(path_ / name);
        } else if (name.ends_with('@')) {
            fs::create_directories((path_ / bare).parent_path());
            fs::create_symlink(bytes, path_ / bare);
        } else if (name.ends_with('|')) {
#if defined(_WIN32)
            throw std::invalid_argument("no FIFOs on Windows");
#else
            fs::create_directories((path_ / bare).parent_path());
            if (::mkfifo((path_ / bare).c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
#endif
        } else {
            put(name, bytes);
        }
    }
}

std::map<std::string, std::string> scratch_dir::contents() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        const std::string name = entry.path().lexically_relative(path_).generic_string();
        if (entry.is_symlink()) {
            found[name + "@"] = fs::read_symlink(entry.path()).generic_string();
        } else if (entry.is_directory()) {
            found[name + "/"];
        } else if (entry.is_regular_file()) {
            found[name] = read_file(entry.path());
        } else {
            found[name + "|"];
        }
    }
    return found;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
