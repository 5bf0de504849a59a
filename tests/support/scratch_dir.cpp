/*
 * Builds directory trees for tests and reads them back as a map from names to bytes. The
 * constructor claims a new directory under the system's temporary one, and the destructor removes
 * it. In between, lay_out() turns a map into files, directories, links and FIFOs, handing regular
 * files to put(), while contents() walks the tree into a map of the same notation, so the two can
 * be compared directly.
 */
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

namespace {

// Names are UTF-8 on every host, whatever the Windows code pages are.
fs::path utf8_path(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

// Where the suite itself reaches files: past 260 characters, Windows needs
// the extended-length form.
fs::path reach(const fs::path& path) {
#if defined(_WIN32)
    // The prefix turns off Windows' own path clean-up, so the path must already be absolute and
    // use backslashes.
    return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
#else
    return path;
#endif
}

// The generic form separates with '/' on every host, so expected names need no Windows variant.
std::string utf8_name(const fs::path& path) {
    const std::u8string name = path.generic_u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace

scratch_dir::scratch_dir() {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt != 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("mesh_convert_" + std::to_string(pick()));
        // False means the directory already existed, so another number is tried rather than
        // sharing it.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch directory");
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(reach(path_), ignored);
}

void scratch_dir::put(const std::string& name, std::string_view bytes) const {
    const fs::path file = reach(path_) / utf8_path(name).make_preferred();
    fs::create_directories(file.parent_path());
    // Binary mode keeps Windows from writing each line feed as CR LF; an existing file is
    // replaced.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string scratch_dir::read(const std::string& name) const {
    return read_file(reach(path_) / utf8_path(name).make_preferred());
}

void scratch_dir::lay_out(const std::map<std::string, std::string>& entries) const {
    for (const auto& [name, bytes] : entries) {
        // Drops the kind mark: "a/b@" gives "a/b". A regular file has no mark, so its branch uses
        // the full name.
        const fs::path bare = utf8_path(name.substr(0, name.size() - 1)).make_preferred();
        if (name.ends_with('/')) {
            fs::create_directories(reach(path_) / bare);
        } else if (name.ends_with('@')) {
            fs::create_directories((path_ / bare).parent_path());
            fs::create_symlink(utf8_path(bytes), path_ / bare);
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
    const fs::path root = reach(path_);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // By its text: the extended-length form confuses lexically_relative.
        const std::string name =
            utf8_name(fs::path(entry.path().native().substr(root.native().size() + 1)));
        // Links are tested first because is_directory() and is_regular_file() follow them, and
        // would report the target's kind.
        if (entry.is_symlink()) {
            found[name + "@"] = utf8_name(fs::read_symlink(entry.path()));
        } else if (entry.is_directory()) {
            // Indexing alone inserts the name with empty bytes.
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
    // Stream buffer iterators take every byte, white space included; an empty file gives an empty
    // string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
