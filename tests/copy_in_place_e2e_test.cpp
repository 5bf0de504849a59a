// The roads on which the mesh is copied into the old output, or a run meets
// other runs at one output: whatever fails, the old mesh is left exactly as
// it was and nothing stray remains; whatever races, every run succeeds and
// a complete mesh wins. Every file left behind is checked.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/listing_model.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/triangle.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using files = std::map<std::string, std::string>;
using test_support::console_text;
using test_support::prompt;

// A listing of `vertices` vertices (each one told apart by its x) and one face.
std::string listing_of(int vertices) {
    std::string text = std::to_string(vertices) + ";\n";
    for (int i = 0; i != vertices; ++i)
        text += std::to_string(i) + ".500000;1.000000;-1.000000;,\n";
    return text + "1;\n3;0,1,2;;\n";
}

std::string mesh_of(int vertices) {
    return test_support::model_conversion(listing_of(vertices)).mesh;
}

// The folder of the i-th racing run. Built by appending: GCC 12 warns
// wrongly of an overlap in `"d" + std::to_string(i)` inlined into a thread.
std::string folder_of(int i) {
    std::string folder = "d";
    folder += std::to_string(i);
    return folder;
}

std::string counts_of(int vertices) {
    return std::to_string(vertices) + " verticies\n1 polygons\n";
}

test_support::run_result run_in(const fs::path& dir, const std::string& input,
                                test_support::run_options options = {}) {
    options.working_dir = dir;
    options.input = input;
    return test_support::run_program(MESH_CONVERT_EXE, options);
}

// Starts `runs` runs at once, the i-th in folder_of(i) on its listing m.x.
std::vector<test_support::run_result> run_all_at_once(const test_support::scratch_dir& dir,
                                                      int runs) {
    std::vector<test_support::run_options> each(static_cast<std::size_t>(runs));
    for (int i = 0; i != runs; ++i) {
        auto& options = each[static_cast<std::size_t>(i)];
        options.working_dir = dir.path() / folder_of(i);
        options.input = "m\n";
        // Forty runs starting at once under an emulator, on a machine busy
        // with other suites, can each take far longer than one run alone.
        options.time_limit = std::chrono::seconds(300);
    }
    return test_support::run_programs_at_once(MESH_CONVERT_EXE, each);
}

// Every one of them converted its listing of vertices(i) vertices.
template <class Vertices>
void expect_all_converted(const std::vector<test_support::run_result>& results, Vertices vertices) {
    for (std::size_t i = 0; i != results.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const int n = vertices(static_cast<int>(i));
        EXPECT_EQ(results[i].output, console_text(test_support::converted("m.b3d", counts_of(n))));
        EXPECT_EQ(results[i].exit_status, 0);
    }
}

// Racing runs, each with its own listing, into one output that hard links
// make a copy in place for every one of them: each succeeds, and the output
// is one of their meshes whole, under every name.
TEST(racing_copies, into_one_output_all_succeed_and_one_mesh_wins) {
    test_support::scratch_dir dir;
    constexpr int runs = 20;
    std::set<std::string> meshes;
    dir.put("out.b3d", "the old mesh");
    for (int i = 0; i != runs; ++i) {
        const std::string folder = folder_of(i);
        dir.put(folder + "/m.x", listing_of(3 + i * 37));
        meshes.insert(mesh_of(3 + i * 37));
        fs::create_hard_link(dir.path() / "out.b3d", dir.path() / folder / "m.b3d");
    }
    const auto vertices = [](int i) { return 3 + i * 37; };
    expect_all_converted(run_all_at_once(dir, runs), vertices);
    const std::string out = dir.read("out.b3d");
    EXPECT_TRUE(meshes.contains(out)) << out.size() << " bytes, none of the meshes";
    files expected{{"out.b3d", out}};
    for (int i = 0; i != runs; ++i) {
        const std::string folder = folder_of(i);
        expected[folder + "/"] = "";
        expected[folder + "/m.x"] = listing_of(3 + i * 37);
        expected[folder + "/m.b3d"] = out;
    }
    EXPECT_EQ(dir.contents(), expected);
}

#if !defined(_WIN32)

constexpr uid_t nobody = 65534;
using test_support::program_for_anyone;

// Forty runs at once, each through its own dangling link to one target:
// every run succeeds as its open would have, none removes another's mesh,
// and the target stands at the end, whole.
TEST(racing_links, through_dangling_links_all_succeed_and_the_target_stands) {
    test_support::scratch_dir dir;
    constexpr int runs = 40;
    std::set<std::string> meshes;
    files expected;
    for (int i = 0; i != runs; ++i) {
        const std::string folder = folder_of(i);
        dir.put(folder + "/m.x", listing_of(3 + i));
        meshes.insert(mesh_of(3 + i));
        fs::create_symlink("../m.b3d", dir.path() / folder / "m.b3d");
        expected[folder + "/"] = "";
        expected[folder + "/m.x"] = listing_of(3 + i);
        expected[folder + "/m.b3d@"] = "../m.b3d";
    }
    expect_all_converted(run_all_at_once(dir, runs), [](int i) { return 3 + i; });
    auto after = dir.contents();
    ASSERT_TRUE(after.contains("m.b3d"));
    EXPECT_TRUE(meshes.contains(after["m.b3d"]));
    after.erase("m.b3d");
    EXPECT_EQ(after, expected);
}

// The owner's mesh in shared/, 5 vertices from shared/cube.x, and a
// colleague's way to it through colleague/cube.b3d: a colleague who may
// write the file but not its folder copies in place, while the owner renames.
void lay_out_shared_output(const test_support::scratch_dir& dir) {
    dir.put("shared/cube.x", listing_of(5));
    dir.put("shared/cube.b3d", "the old mesh");
    ASSERT_EQ(::chmod((dir.path() / "shared/cube.b3d").c_str(), 0666), 0);
    fs::create_directory(dir.path() / "colleague");
    ASSERT_EQ(::chmod((dir.path() / "colleague").c_str(), 0777), 0);
    fs::create_symlink("../shared/cube.b3d", dir.path() / "colleague/cube.b3d");
}

// The colleague's run of cube in colleague/, as nobody.
test_support::run_options colleagues_run(const test_support::scratch_dir& dir) {
    test_support::run_options options;
    options.working_dir = dir.path() / "colleague";
    options.input = "cube\n";
    options.unprivileged = true;
    options.time_limit = std::chrono::seconds(30);
    return options;
}

// A colleague's copy in place waits for its listing while the owner's run
// renames its own mesh over the name: the colleague's copy, which ends
// last, goes to the file that now stands at the name, not into the one the
// rename put aside, and the last complete mesh wins.
TEST(racing_owner, a_copy_that_ends_last_wins_over_the_owners_rename) {
    const program_for_anyone program;
    test_support::scratch_dir dir;
    lay_out_shared_output(dir);
    const std::string colleagues = listing_of(7);
    const std::size_t cut = colleagues.find('\n') + 1;
    test_support::fifo_listing listing(dir, "colleague/cube.x", colleagues.substr(0, cut));
    ASSERT_EQ(::chmod((dir.path() / "colleague/cube.x").c_str(), 0666), 0);
    test_support::run_result owner;
    test_support::run_options options = colleagues_run(dir);
    // The colleague's run has opened the old output once it reports the count.
    options.interrupt = test_support::run_options::interruption{
        counts_of(7).substr(0, counts_of(7).find('\n') + 1), 0, [&] {
            owner = run_in(dir.path() / "shared", "cube\n");
            listing.finish(colleagues.substr(cut));
        }};
    const auto colleague = test_support::run_program(program.path(), options);
    EXPECT_EQ(owner.output, console_text(test_support::converted("cube.b3d", counts_of(5))));
    EXPECT_EQ(owner.exit_status, 0);
    EXPECT_EQ(colleague.output, console_text(test_support::converted("cube.b3d", counts_of(7))));
    EXPECT_EQ(colleague.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"shared/", ""},
                                     {"shared/cube.x", listing_of(5)},
                                     {"shared/cube.b3d", mesh_of(7)},
                                     {"colleague/", ""},
                                     {"colleague/cube.x|", ""},
                                     {"colleague/cube.b3d@", "../shared/cube.b3d"}}));
}

// The owner's run renames over the name while a colleague's copy in place
// is under way, held up in its first sync: the colleague's copy, which ends
// last, takes its mesh to the file that now stands at the name.
TEST(racing_owner, a_copy_under_way_when_the_owner_renames_still_wins) {
    if (const auto why = test_support::why_no_tracing(); !why.empty()) GTEST_SKIP() << why;
    const program_for_anyone program;
    test_support::scratch_dir dir;
    lay_out_shared_output(dir);
    dir.put("colleague/cube.x", listing_of(7));
    const fs::path script = dir.path() / "held_sync.sh";
    // LeakSanitizer cannot work under a tracer, and would fail a sanitized run for it.
    std::ofstream(script)
        << "#!/bin/sh\n"
           "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
           "exec strace -f -qq -o /dev/null -P '"
        << (dir.path() / "shared/cube.b3d").string()
        << "' -e trace=fsync -e inject=fsync:delay_enter=2000000:when=1 '"
        << program.path().string() << "'\n";
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    test_support::run_result owner;
    test_support::run_options options = colleagues_run(dir);
    // The colleague's copy starts once the face count is out, and waits two
    // seconds in its first sync; the owner's run comes in the middle of them.
    options.interrupt = test_support::run_options::interruption{
        "1 polygons\n", 0, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            owner = run_in(dir.path() / "shared", "cube\n");
        }};
    const auto colleague = test_support::run_program(script, options);
    fs::remove(script);
    EXPECT_EQ(owner.output, console_text(test_support::converted("cube.b3d", counts_of(5))));
    EXPECT_EQ(colleague.output, console_text(test_support::converted("cube.b3d", counts_of(7))));
    EXPECT_EQ(colleague.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"shared/", ""},
                                     {"shared/cube.x", listing_of(5)},
                                     {"shared/cube.b3d", mesh_of(7)},
                                     {"colleague/", ""},
                                     {"colleague/cube.x", listing_of(7)},
                                     {"colleague/cube.b3d@", "../shared/cube.b3d"}}));
}

// A run through a dangling link that fails leaves the link dangling again.
TEST(dangling_link, a_failed_run_leaves_it_dangling) {
    test_support::scratch_dir dir;
    dir.put("m.x", "3;\n");
    fs::create_symlink("target.b3d", dir.path() / "m.b3d");
    const auto result = run_in(dir.path(), "m\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.contents(), (files{{"m.x", "3;\n"}, {"m.b3d@", "target.b3d"}}));
}

// Too few descriptors for the temporary, or for anything else: the run
// either converts or fails with the old mesh untouched, at every limit.
TEST(open_files_limit, at_every_limit_converts_or_leaves_the_old_mesh) {
#if defined(MESH_CONVERT_SANITIZED)
    GTEST_SKIP() << "a sanitized run loads libraries and opens files of its own before it starts";
#endif
    if (test_support::under_emulation())
        GTEST_SKIP() << "the emulator's own descriptors count against the limit";
    test_support::scratch_dir dir;
    dir.put("tri.x", test_support::triangle);
    int converted = 0;
    int refused = 0;
    for (unsigned limit = 3; limit != 12; ++limit) {
        SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
        fs::remove(dir.path() / "tri.b3d");
        fs::remove(dir.path() / "also.b3d");
        dir.put("tri.b3d", std::string(100, 'o'));
        fs::create_hard_link(dir.path() / "tri.b3d", dir.path() / "also.b3d");
        test_support::run_options options;
        options.open_files_limit = limit;
        const auto result = run_in(dir.path(), "tri\n", options);
        const auto after = dir.contents();
        if (result.exit_status == 0) {
            ++converted;
            EXPECT_EQ(result.output, test_support::triangle_run);
            EXPECT_EQ(after, (files{{"tri.x", test_support::triangle},
                                    {"tri.b3d", test_support::triangle_b3d},
                                    {"also.b3d", test_support::triangle_b3d}}));
        } else {
            ++refused;
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_NE(result.output.find("Too many open files"), std::string::npos)
                << result.output;
            EXPECT_EQ(after, (files{{"tri.x", test_support::triangle},
                                    {"tri.b3d", std::string(100, 'o')},
                                    {"also.b3d", std::string(100, 'o')}}));
        }
    }
    EXPECT_GT(converted, 0);
    EXPECT_GT(refused, 0);
}

// A folder the user may not write holds the mesh in memory for a copy in
// place; a file-size limit then stops the copy before a byte changes.
TEST(file_size_limit, stops_a_copy_in_place_before_the_old_mesh_changes) {
    if (::geteuid() != 0) GTEST_SKIP() << "laying out the folder for nobody needs root";
    const test_support::program_for_anyone program;
    test_support::scratch_dir dir;
    const fs::path folder = dir.path() / "locked";
    dir.put("locked/big.x", listing_of(3000));
    dir.put("locked/big.b3d", "the old mesh");
    ASSERT_EQ(::chmod((folder / "big.x").c_str(), 0644), 0);
    ASSERT_EQ(::chown((folder / "big.b3d").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    test_support::run_options options;
    options.working_dir = folder;
    options.input = "big\n";
    options.unprivileged = true;
    options.file_size_limit = 20 * 1024;
    const auto result = test_support::run_program(program.path(), options);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(result.output, prompt + "Writing out to: big.b3d\n" + counts_of(3000) +
                                 "Cannot write big.b3d: File too large\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.contents(), (files{{"locked/", ""},
                                     {"locked/big.x", listing_of(3000)},
                                     {"locked/big.b3d", "the old mesh"}}));
}

struct small_disk_case {
    const char* name;
    std::string old_mesh;
    int vertices;
    std::string console;  // after the counts
    bool converted;
};

void PrintTo(const small_disk_case& c, std::ostream* out) {
    *out << c.name;
}

class small_disk : public testing::TestWithParam<small_disk_case> {};

// A file system with no inode left for a temporary and no room to spare:
// the copy in place fits where the old file had the room, and otherwise
// fails before the old mesh changes.
TEST_P(small_disk, a_full_file_system_converts_or_keeps_the_old_mesh) {
    const small_disk_case& c = GetParam();
    test_support::scratch_dir dir;
    dir.put("seed/big.x", listing_of(c.vertices));
    dir.put("seed/big.b3d", c.old_mesh);
    const fs::path script = dir.path() / "small_disk.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "mkdir mnt\n"
                             "unshare -m sh -c '\n"
                             "  mount -t tmpfs -o size=256k,nr_inodes=16 tmpfs mnt || exit 125\n"
                             "  cp seed/big.x seed/big.b3d mnt/\n"
                             "  cat /dev/zero > mnt/room 2>/dev/null\n"
                             "  i=0; while touch mnt/inode$i 2>/dev/null; do i=$((i+1)); done\n"
                             "  cd mnt && "
                          << test_support::shell_command(MESH_CONVERT_EXE)
                          << " > ../console.txt; echo $? > ../status.txt\n"
                             "  rm -f inode* room; mkdir ../after; cp -a . ../after/\n"
                             "'\n"
                             "status=$?; rmdir mnt; exit $status\n";
    fs::permissions(script, fs::perms::owner_all);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "big\n";
    const auto outer = test_support::run_program(script, options);
    if (outer.exit_status == 125) GTEST_SKIP() << "the suite may not mount here";
    ASSERT_EQ(outer.exit_status, 0) << outer.output;
    EXPECT_EQ(dir.read("console.txt"),
              prompt + "Writing out to: big.b3d\n" + counts_of(c.vertices) + c.console);
    EXPECT_EQ(dir.read("status.txt"), c.converted ? "0\n" : "1\n");
    const std::string after = test_support::read_file(dir.path() / "after/big.b3d");
    EXPECT_TRUE(after == (c.converted ? mesh_of(c.vertices) : c.old_mesh))
        << after.size() << " bytes";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "after"), fs::directory_iterator()),
              2);
}

INSTANTIATE_TEST_SUITE_P(
    outputs, small_disk,
    testing::Values(small_disk_case{"new_mesh_longer_than_the_room", "a short old mesh", 3000,
                                    "Cannot write big.b3d: No space left on device\n", false},
                    small_disk_case{"new_mesh_within_the_old_ones_room", std::string(40000, 'o'),
                                    300, "Parsing complete\n", true}),
    [](const auto& row) { return std::string(row.param.name); });

// The folder's default access list and the umask make a new output what
// an open(O_CREAT, 0666) in the same folder makes.
TEST(new_output, is_made_as_an_open_would_make_it) {
    const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        std::string bytes(8, '\0');
        for (std::size_t i = 0; i != 2; ++i)
            bytes[i] = static_cast<char>(tag >> (8 * i));
        for (std::size_t i = 0; i != 2; ++i)
            bytes[2 + i] = static_cast<char>(perm >> (8 * i));
        for (std::size_t i = 0; i != 4; ++i)
            bytes[4 + i] = static_cast<char>(id >> (8 * i));
        return bytes;
    };
    const std::uint32_t none = 0xFFFFFFFF;
    // u::rw,u:nobody:rw,g::r,m::rw,o::r
    const std::string default_acl = std::string("\x02\0\0\0", 4) + entry(0x01, 6, none) +
                                    entry(0x02, 6, nobody) + entry(0x04, 4, none) +
                                    entry(0x10, 6, none) + entry(0x20, 4, none);
    const auto access_list = [](const fs::path& path) {
        char value[256];
        const ssize_t size =
            ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
        return size < 0 ? std::string("(none)")
                        : std::string(value, static_cast<std::size_t>(size));
    };
    const auto mode_of = [](const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    for (const bool with_default_list : {false, true}) {
        for (const unsigned mask : {077u, 022u, 002u}) {
            SCOPED_TRACE((with_default_list ? "default access list, umask " : "umask ") +
                         std::to_string(mask));
            test_support::scratch_dir dir;
            if (with_default_list && ::setxattr(dir.path().c_str(), "system.posix_acl_default",
                                                default_acl.data(), default_acl.size(), 0) != 0) {
                GTEST_SKIP() << "this file system keeps no access lists";
            }
            dir.put("tri.x", test_support::triangle);
            test_support::run_options options;
            options.umask = mask;
            const auto result = run_in(dir.path(), "tri\n", options);
            EXPECT_EQ(result.output, test_support::triangle_run);
            const mode_t before = ::umask(mask);
            const int made = ::open((dir.path() / "opened").c_str(), O_WRONLY | O_CREAT, 0666);
            ::umask(before);
            ASSERT_GE(made, 0);
            ::close(made);
            EXPECT_EQ(mode_of(dir.path() / "tri.b3d"), mode_of(dir.path() / "opened"));
            EXPECT_EQ(access_list(dir.path() / "tri.b3d"), access_list(dir.path() / "opened"));
            fs::remove(dir.path() / "opened");
            EXPECT_EQ(dir.contents(), (files{{"tri.x", test_support::triangle},
                                             {"tri.b3d", test_support::triangle_b3d}}));
        }
    }
}

// Sets a folder's inode flags for as long as it lives, where the file system allows.
class folder_flags {
  public:
    folder_flags(const fs::path& folder, int flags) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &before_) != 0) return;
        int wanted = before_ | flags;
        set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &wanted) == 0;
    }
    ~folder_flags() {
        if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &before_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool set() const { return set_; }

  private:
    int fd_ = -1;
    int before_ = 0;
    bool set_ = false;
};

struct append_only_case {
    const char* name;
    std::string listing;
    bool old_output;
    std::string console;
};

void PrintTo(const append_only_case& c, std::ostream* out) {
    *out << c.name;
}

class append_only : public testing::TestWithParam<append_only_case> {};

// A folder that takes new names but lets none go (chattr +a): no temporary
// is ever named there, so none is left behind, whatever the outcome.
TEST_P(append_only, folder_is_left_with_no_stray_name) {
    const append_only_case& c = GetParam();
    test_support::scratch_dir dir;
    dir.put("tri.x", c.listing);
    if (c.old_output) dir.put("tri.b3d", "old");
    std::map<std::string, std::string> after;
    test_support::run_result result;
    {
        const folder_flags flags(dir.path(), FS_APPEND_FL);
        if (!flags.set()) GTEST_SKIP() << "this file system or user sets no append-only folders";
        result = run_in(dir.path(), "tri\n");
        after = dir.contents();
    }
    EXPECT_EQ(result.output, prompt + c.console);
    files expected{{"tri.x", c.listing}};
    const bool converted = c.console.ends_with("Parsing complete\n");
    if (converted) {
        expected["tri.b3d"] = test_support::triangle_b3d;
    } else if (c.old_output) {
        expected["tri.b3d"] = "old";
    }
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    outcomes, append_only,
    testing::Values(
        append_only_case{"new_output", test_support::triangle, false,
                         "Writing out to: tri.b3d\n3 verticies\n1 polygons\nParsing complete\n"},
        append_only_case{"old_output", test_support::triangle, true,
                         "Writing out to: tri.b3d\n3 verticies\n1 polygons\nParsing complete\n"},
        append_only_case{"new_output_listing_ends_early", "3;\n", false,
                         "Writing out to: tri.b3d\n3 verticies\n"
                         "Listing ends early: 0 of 3 vertices\n"},
        append_only_case{"old_output_listing_ends_early", "3;\n", true,
                         "Writing out to: tri.b3d\n3 verticies\n"
                         "Listing ends early: 0 of 3 vertices\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A file system without modes (FAT through FUSE answers ENOSYS) is no
// reason to fail: the mesh is put in place all the same.
TEST(no_modes, a_file_system_that_sets_none_is_no_reason_to_fail) {
    if (const auto why = test_support::why_no_tracing(); !why.empty()) GTEST_SKIP() << why;
    for (const char* error : {"ENOSYS", "EOPNOTSUPP", "EPERM"}) {
        for (const bool old_output : {false, true}) {
            SCOPED_TRACE(std::string(error) + (old_output ? ", old output" : ", new output"));
            test_support::scratch_dir dir;
            dir.put("tri.x", test_support::triangle);
            if (old_output) dir.put("tri.b3d", "old");
            const fs::path script = dir.path() / "traced.sh";
            std::ofstream(script)
                << "#!/bin/sh\n"
                   "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
                   "exec strace -f -qq -o /dev/null -e trace=fchmod,chmod,fchmodat -e "
                   "inject=fchmod,chmod,fchmodat:error="
                << error << " '" << MESH_CONVERT_EXE << "'\n";
            fs::permissions(script, fs::perms::owner_all);
            test_support::run_options options;
            options.working_dir = dir.path();
            options.input = "tri\n";
            const auto result = test_support::run_program(script, options);
            fs::remove(script);
            EXPECT_EQ(result.output, test_support::triangle_run);
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(dir.contents(), (files{{"tri.x", test_support::triangle},
                                             {"tri.b3d", test_support::triangle_b3d}}));
        }
    }
}

#endif

#if defined(_WIN32)

// Another program's handle on the old mesh, sharing reading, writing and deletion.
class viewer {
  public:
    explicit viewer(const fs::path& path)
        : file_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~viewer() {
        if (view_) UnmapViewOfFile(view_);
        if (mapping_) CloseHandle(mapping_);
        CloseHandle(file_);
    }
    bool open() const { return file_ != INVALID_HANDLE_VALUE; }
    bool lock() {
        OVERLAPPED at{};
        locked_ =
            LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 16, 0, &at);
        return locked_;
    }
    void unlock() {
        OVERLAPPED at{};
        if (locked_) UnlockFileEx(file_, 0, 16, 0, &at);
        locked_ = false;
    }
    bool map() {
        mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
        view_ = mapping_ ? MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0) : nullptr;
        return view_ != nullptr;
    }

  private:
    HANDLE file_;
    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
    bool locked_ = false;
};

// A viewer's lock on part of the old mesh: the run waits a few seconds for
// it, then fails with the old mesh untouched, rather than hang.
TEST(locked_output, a_lock_held_for_good_fails_the_run_and_keeps_the_old_mesh) {
    test_support::scratch_dir dir;
    dir.put("tri.x", test_support::triangle);
    dir.put("tri.b3d", std::string(100, 'o'));
    viewer held(dir.path() / "tri.b3d");
    ASSERT_TRUE(held.open() && held.lock());
    const auto result = run_in(dir.path(), "tri\n");
    held.unlock();
    EXPECT_EQ(result.output,
              console_text(prompt + "Writing out to: tri.b3d\n3 verticies\n1 polygons\n" +
                           "Cannot write tri.b3d: " +
                           test_support::system_words(ERROR_LOCK_VIOLATION) + "\n"));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.contents(),
              (files{{"tri.x", test_support::triangle}, {"tri.b3d", std::string(100, 'o')}}));
}

TEST(locked_output, a_lock_let_go_within_the_wait_lets_the_run_convert) {
    test_support::scratch_dir dir;
    dir.put("tri.x", test_support::triangle);
    dir.put("tri.b3d", std::string(100, 'o'));
    viewer held(dir.path() / "tri.b3d");
    ASSERT_TRUE(held.open() && held.lock());
    std::thread let_go([&] {
        Sleep(1000);
        held.unlock();
    });
    const auto result = run_in(dir.path(), "tri\n");
    let_go.join();
    EXPECT_EQ(result.output, console_text(test_support::triangle_run));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(),
              (files{{"tri.x", test_support::triangle}, {"tri.b3d", test_support::triangle_b3d}}));
}

// A viewer maps the old mesh: a mapped file cannot be cut shorter, and the
// old bytes are put back, so the failure is exactly what the message says.
TEST(mapped_output, cannot_be_cut_and_keeps_the_old_mesh) {
    test_support::scratch_dir dir;
    dir.put("tri.x", test_support::triangle);
    dir.put("tri.b3d", std::string(100, 'o'));
    std::string result_output;
    int status = -1;
    {
        viewer mapped(dir.path() / "tri.b3d");
        ASSERT_TRUE(mapped.open() && mapped.map());
        const auto result = run_in(dir.path(), "tri\n");
        result_output = result.output;
        status = result.exit_status;
    }
    EXPECT_EQ(result_output,
              console_text(prompt + "Writing out to: tri.b3d\n3 verticies\n1 polygons\n" +
                           "Cannot write tri.b3d: " +
                           test_support::system_words(ERROR_USER_MAPPED_FILE) + "\n"));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(dir.contents(),
              (files{{"tri.x", test_support::triangle}, {"tri.b3d", std::string(100, 'o')}}));
}

#endif

}  // namespace
