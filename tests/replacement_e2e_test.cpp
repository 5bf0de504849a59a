// How the real executable puts a mesh in the place of an old output: what
// an open for writing would refuse is refused, what it would do is done,
// and what it would keep (owner, mode, access list, attributes, other
// names) is kept. Every file in the folder is checked afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/triangle.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using files = std::map<std::string, std::string>;
using test_support::prompt;
using test_support::triangle;
using test_support::triangle_b3d;
using test_support::triangle_run;

#if !defined(_WIN32)

constexpr uid_t colleague = 1001;  // a user with no files of their own here
constexpr uid_t nobody = 65534;    // the unprivileged user the runs drop to

struct run_as {
    bool unprivileged = false;
    std::optional<fs::path> program;
};

using test_support::program_for_anyone;

test_support::run_result run_in(const fs::path& dir, const std::string& input,
                                bool unprivileged = false,
                                const fs::path& program = MESH_CONVERT_EXE) {
    test_support::run_options options;
    options.working_dir = dir;
    options.input = input;
    options.unprivileged = unprivileged;
    return test_support::run_program(program, options);
}

struct owner_mode {
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool operator==(const owner_mode&) const = default;
};

std::ostream& operator<<(std::ostream& out, const owner_mode& o) {
    return out << o.owner << ':' << o.group << " 0" << std::oct << o.mode << std::dec;
}

owner_mode owner_mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat " + path.string());
    return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

void set_owner_mode(const fs::path& path, const owner_mode& o) {
    if (::chown(path.c_str(), o.owner, o.group) != 0 || ::chmod(path.c_str(), o.mode) != 0) {
        throw std::runtime_error("cannot set the owner and mode of " + path.string());
    }
}

struct ownership_case {
    const char* name;
    owner_mode folder;
    owner_mode old_output;
    bool unprivileged;  // run as nobody
};

void PrintTo(const ownership_case& c, std::ostream* out) {
    *out << c.name;
}

class ownership : public testing::TestWithParam<ownership_case> {};

// Whoever may write the file may replace it, and it stays theirs as it was:
// the folder's permissions and the owner's rights are the file's business
// only when an open would make them so.
TEST_P(ownership, a_writable_output_is_replaced_and_keeps_its_owner_and_mode) {
    const ownership_case& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "laying out other users' files needs root";
    const program_for_anyone program;
    test_support::scratch_dir dir;
    const fs::path folder = dir.path() / "shared";
    dir.put("shared/tri.x", triangle);
    dir.put("shared/tri.b3d", "an older and longer mesh");
    ASSERT_EQ(::chmod((folder / "tri.x").c_str(), 0644), 0);
    set_owner_mode(folder / "tri.b3d", c.old_output);
    set_owner_mode(folder, c.folder);
    const auto result = run_in(folder, "tri\n", c.unprivileged, program.path());
    EXPECT_EQ(result.output, triangle_run);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(owner_mode_of(folder / "tri.b3d"), c.old_output);
    set_owner_mode(folder, {0, 0, 0755});
    EXPECT_EQ(
        dir.contents(),
        (files{{"shared/", ""}, {"shared/tri.x", triangle}, {"shared/tri.b3d", triangle_b3d}}));
}

INSTANTIATE_TEST_SUITE_P(
    cases, ownership,
    testing::Values(
        ownership_case{
            "writable_file_in_a_folder_it_may_not_write", {0, 0, 0555}, {0, 0, 0666}, true},
        ownership_case{"another_users_file_in_a_sticky_folder",
                       {0, 0, 01777},
                       {colleague, colleague, 0666},
                       true},
        ownership_case{"a_colleagues_file_shared_with_the_group",
                       {0, 0, 0777},
                       {colleague, nobody, 0660},
                       true},
        ownership_case{"root_keeps_another_owner", {0, 0, 0755}, {nobody, nobody, 0640}, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Sets a kernel switch for as long as it lives, where the suite may.
class kernel_switch {
  public:
    kernel_switch(const char* path, const std::string& value) : path_(path) {
        std::ifstream in(path);
        if (!(in >> before_)) return;
        std::ofstream out(path);
        set_ = static_cast<bool>(out << value);
    }
    ~kernel_switch() {
        if (set_) std::ofstream(path_) << before_;
    }
    bool set() const { return set_; }

  private:
    const char* path_;
    std::string before_;
    bool set_ = false;
};

// Another user plants a link in a shared sticky folder to a file the victim
// may write: the system refuses to follow it, and so does the tool.
TEST(planted_link, in_a_sticky_folder_is_not_followed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    const kernel_switch protection("/proc/sys/fs/protected_symlinks", "1");
    if (!protection.set()) GTEST_SKIP() << "the suite may not set fs.protected_symlinks";
    const program_for_anyone program;
    test_support::scratch_dir dir;
    dir.put("victim/thesis", "years of work");
    dir.put("shared/tri.x", triangle);
    const fs::path shared = dir.path() / "shared";
    fs::create_symlink(dir.path() / "victim/thesis", shared / "tri.b3d");
    ASSERT_EQ(::lchown((shared / "tri.b3d").c_str(), colleague, colleague), 0);
    set_owner_mode(dir.path() / "victim/thesis", {nobody, nobody, 0600});
    set_owner_mode(shared / "tri.x", {0, 0, 0644});
    set_owner_mode(shared, {0, 0, 01777});
    const auto result = run_in(shared, "tri\n", true, program.path());
    EXPECT_EQ(result.output, prompt + "Cannot write tri.b3d: Permission denied\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.contents(),
              (files{{"victim/", ""},
                     {"victim/thesis", "years of work"},
                     {"shared/", ""},
                     {"shared/tri.x", triangle},
                     {"shared/tri.b3d@", (dir.path() / "victim/thesis").string()}}));
}

// The access list and the user's own attributes are part of the file.
TEST(attributes, the_access_list_and_user_attributes_are_kept) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    const fs::path mesh = dir.path() / "tri.b3d";
    ASSERT_EQ(::chmod(mesh.c_str(), 0640), 0);
    // user::rw- user:1001:rw- group::r-- mask::rw- other::---, as the system stores it.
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
    const std::string acl = std::string("\x02\0\0\0", 4) + entry(0x01, 6, none) +
                            entry(0x02, 6, colleague) + entry(0x04, 4, none) +
                            entry(0x10, 6, none) + entry(0x20, 0, none);
    if (::setxattr(mesh.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(mesh.c_str(), "user.origin", "exporter 7", 10, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no access lists or user attributes";
    }
    const owner_mode before = owner_mode_of(mesh);
    const auto result = run_in(dir.path(), "tri\n");
    EXPECT_EQ(result.output, triangle_run);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
    const auto attribute = [&](const char* name) {
        char value[256];
        const ssize_t size = ::getxattr(mesh.c_str(), name, value, sizeof value);
        return size < 0 ? std::string("(none)")
                        : std::string(value, static_cast<std::size_t>(size));
    };
    EXPECT_EQ(attribute("system.posix_acl_access"), acl);
    EXPECT_EQ(attribute("user.origin"), "exporter 7");
    EXPECT_EQ(owner_mode_of(mesh), before);
}

// A file capability makes a program of a file; a write clears it, and so
// must the mesh that replaces the file on every road, as the set-user-ID
// bit beside it is dropped. Root may set one; the user attribute stays.
TEST(file_capability, is_not_carried_to_the_new_mesh) {
    for (const bool second_name : {false, true}) {
        SCOPED_TRACE(second_name ? "copy in place" : "rename");
        test_support::scratch_dir dir;
        dir.put("tri.x", triangle);
        dir.put("tri.b3d", "old");
        const fs::path mesh = dir.path() / "tri.b3d";
        if (second_name) fs::create_hard_link(mesh, dir.path() / "also.b3d");
        // Revision 2, effective, CAP_NET_BIND_SERVICE permitted.
        const std::string capability("\x01\0\0\x02\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
        if (::setxattr(mesh.c_str(), "security.capability", capability.data(), capability.size(),
                       0) != 0 ||
            ::setxattr(mesh.c_str(), "user.origin", "exporter 7", 10, 0) != 0) {
            GTEST_SKIP() << "this file system keeps no capabilities or user attributes here";
        }
        const auto result = run_in(dir.path(), "tri\n");
        EXPECT_EQ(result.output, triangle_run);
        files expected{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}};
        if (second_name) expected["also.b3d"] = triangle_b3d;
        EXPECT_EQ(dir.contents(), expected);
        char value[64];
        EXPECT_LT(::getxattr(mesh.c_str(), "security.capability", value, sizeof value), 0);
        EXPECT_EQ(::getxattr(mesh.c_str(), "user.origin", value, sizeof value), 10);
    }
}

// An open rewrites the one file under all its names.
TEST(hard_links, every_name_of_the_output_gets_the_new_mesh) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    fs::create_hard_link(dir.path() / "tri.b3d", dir.path() / "published.b3d");
    const auto result = run_in(dir.path(), "tri\n");
    EXPECT_EQ(result.output, triangle_run);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(
        dir.contents(),
        (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}, {"published.b3d", triangle_b3d}}));
    EXPECT_EQ(fs::hard_link_count(dir.path() / "tri.b3d"), 2u);
}

// A link whose text is longer than any path the tool could build is still
// resolved by the system, as an open would resolve it.
TEST(long_link, resolved_by_the_system_is_written_through) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("real.b3d", "old");
    std::string body;
    while (body.size() < PATH_MAX - 40)
        body += "./";
    body += "real.b3d";
    ASSERT_GT(dir.path().string().size() + body.size(), std::size_t{PATH_MAX});
    fs::create_symlink(body, dir.path() / "tri.b3d");
    const auto result = run_in(dir.path(), "tri\n");
    EXPECT_EQ(result.output, triangle_run);
    EXPECT_EQ(dir.contents(),
              (files{{"tri.x", triangle}, {"tri.b3d@", body}, {"real.b3d", triangle_b3d}}));
}

// Every short name the temporary once took, made by somebody else sharing the folder.
TEST(crowded_folder, names_taken_by_others_do_not_stop_the_run) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    const char symbols[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    files expected{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}};
    for (int i = 0; i != 36 * 36; ++i) {
        const std::string name = std::string("tri.~") + symbols[i / 36] + symbols[i % 36];
        std::ofstream(dir.path() / name) << "";
        expected[name] = "";
    }
    const auto result = run_in(dir.path(), "tri\n");
    EXPECT_EQ(result.output, triangle_run);
    EXPECT_EQ(dir.contents(), expected);
}

// Runs the tool in `dir` under strace, with `strace_options`.
test_support::run_result traced(const fs::path& dir, const std::string& strace_options,
                                const std::string& input,
                                const fs::path& program = MESH_CONVERT_EXE) {
    const fs::path script = dir / "traced.sh";
    // LeakSanitizer cannot work under a tracer, and would fail a sanitized run for it.
    std::ofstream(script)
        << "#!/bin/sh\n"
           "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
           "exec strace -f -qq "
        << strace_options << " '" << program.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    auto result = run_in(dir, input, false, script);
    fs::remove(script);
    return result;
}

// A look at the old output that fails is no "there is none": the run
// fails with the system's words and changes nothing.
TEST(failing_look, at_the_old_output_fails_the_run_and_changes_nothing) {
    if (const auto why = test_support::why_no_tracing(); !why.empty()) GTEST_SKIP() << why;
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    int injected = 0;
    for (const bool old_exists : {true, false}) {
        for (int call = 1;; ++call) {
            SCOPED_TRACE((old_exists ? "old output, look " : "no old output, look ") +
                         std::to_string(call));
            if (old_exists) {
                dir.put("tri.b3d", "old");
            } else {
                fs::remove(dir.path() / "tri.b3d");
            }
            const auto result = traced(
                dir.path(),
                "-o trace.log -P tri.b3d -e trace=%stat,%file,fstat -e inject=%stat,%file,fstat:"
                "error=EIO:when=" +
                    std::to_string(call),
                "tri\n");
            const std::string log = test_support::read_file(dir.path() / "trace.log");
            fs::remove(dir.path() / "trace.log");
            if (log.find("(INJECTED)") == std::string::npos) {
                EXPECT_EQ(result.exit_status, 0);
                break;
            }
            ++injected;
            EXPECT_EQ(result.output, prompt + "Cannot write tri.b3d: Input/output error\n") << log;
            EXPECT_EQ(result.exit_status, 1);
            files expected{{"tri.x", triangle}};
            if (old_exists) expected["tri.b3d"] = "old";
            EXPECT_EQ(dir.contents(), expected);
        }
    }
    EXPECT_GE(injected, 4);
}

struct vanishing_case {
    const char* name;
    std::string listing;
    const char* console;  // after the prompt
    files after;
};

void PrintTo(const vanishing_case& c, std::ostream* out) {
    *out << c.name;
}

class vanishing_output : public testing::TestWithParam<vanishing_case> {};

// Another program removes the old output while the run judges it, between
// the open that finds it and the open that may create: the empty file that
// open made is the run's own, and a failure takes it away again.
TEST_P(vanishing_output, between_the_two_opens_leaves_no_empty_file) {
    const vanishing_case& c = GetParam();
    if (const auto why = test_support::why_no_tracing(); !why.empty()) GTEST_SKIP() << why;
    test_support::scratch_dir dir;
    dir.put("tri.x", c.listing);
    dir.put("tri.b3d", "old");
    const fs::path script = dir.path() / "held_open.sh";
    // The second open of the output waits a second before it is made.
    std::ofstream(script)
        << "#!/bin/sh\n"
           "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
           "exec strace -f -qq -o /dev/null -P tri.b3d -e trace=openat "
           "-e inject=openat:delay_enter=1000000:when=2 '"
        << MESH_CONVERT_EXE << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "tri\n";
    options.interrupt = test_support::run_options::interruption{
        prompt, 0, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            fs::remove(dir.path() / "tri.b3d");
        }};
    const auto result = test_support::run_program(script, options);
    fs::remove(script);
    EXPECT_EQ(result.output, prompt + c.console);
    files expected = c.after;
    expected["tri.x"] = c.listing;
    EXPECT_EQ(dir.contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    races, vanishing_output,
    testing::Values(vanishing_case{"then_converts",
                                   triangle,
                                   "Writing out to: tri.b3d\n3 verticies\n1 polygons\n"
                                   "Parsing complete\n",
                                   {{"tri.b3d", triangle_b3d}}},
                    vanishing_case{"then_fails",
                                   "3;\n",
                                   "Writing out to: tri.b3d\n3 verticies\n"
                                   "Listing ends early: 0 of 3 vertices\n",
                                   {}}),
    [](const auto& row) { return std::string(row.param.name); });

// The system calls of one run, in order, as `strace` names them.
std::vector<std::string> calls_of_a_run(const fs::path& dir, const std::string& input) {
    traced(dir, "-o calls.log", input);
    std::ifstream log(dir / "calls.log");
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);) {
        const auto name = line.find_first_not_of("0123456789 ");
        const auto paren = line.find('(', name);
        if (name != std::string::npos && paren != std::string::npos && line[name] != '+') {
            calls.push_back(line.substr(name, paren - name));
        }
    }
    log.close();
    fs::remove(dir / "calls.log");
    return calls;
}

// The folder as a sweep's run meets it: tri.x, and the old output where
// there is one, with a second name where the copy in place is the road.
void lay_out_output(const test_support::scratch_dir& dir,
                    const std::optional<std::string>& old_output, bool second_name) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename() != "tri.x") fs::remove(entry.path());
    }
    if (old_output) dir.put("tri.b3d", *old_output);
    if (second_name) fs::create_hard_link(dir.path() / "tri.b3d", dir.path() / "also.b3d");
}

struct sweep_case {
    const char* name;
    std::optional<std::string> old_output;  // none: no output yet
    bool second_name;                       // a hard link: the copy in place
};

void PrintTo(const sweep_case& c, std::ostream* out) {
    *out << c.name;
}

class kill_sweep : public testing::TestWithParam<sweep_case> {};

// Killed at any system call, a run leaves at the output's name what was
// there before or the complete new mesh, and nothing else but its
// temporary. Only the copy in place, where it is the road, may leave a
// partial mesh, and only when killed in that copy's own writes.
TEST_P(kill_sweep, leaves_the_old_output_or_the_new_one) {
    const sweep_case& c = GetParam();
    if (const auto why = test_support::why_no_tracing(); !why.empty()) GTEST_SKIP() << why;
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    const auto lay_out = [&] { lay_out_output(dir, c.old_output, c.second_name); };
    lay_out();
    const std::vector<std::string> calls = calls_of_a_run(dir.path(), "tri\n");
    ASSERT_GT(calls.size(), 20u);
    std::map<std::string, int> seen;
    std::map<std::string, int> outcomes;
    for (const std::string& call : calls) {
        const int occurrence = ++seen[call];
        SCOPED_TRACE("killed at " + call + " #" + std::to_string(occurrence));
        lay_out();
        traced(dir.path(),
               "-o /dev/null -e trace=" + call + " -e inject=" + call +
                   ":signal=KILL:when=" + std::to_string(occurrence),
               "tri\n");
        const files after = dir.contents();
        std::optional<std::string> target;
        for (const auto& [name, bytes] : after) {
            if (name == "tri.b3d") {
                target = bytes;
            } else if (name != "tri.x" && !(c.second_name && name == "also.b3d")) {
                EXPECT_TRUE(name.starts_with("tri.b3d.~") && name.size() == 15) << name;
            }
        }
        if (target == c.old_output) {
            ++outcomes["old"];
        } else if (target == triangle_b3d) {
            ++outcomes["new"];
        } else {
            ++outcomes["partial"];
            // Between the copy's first write and its cut to length, and nowhere else.
            const bool in_the_copy = c.second_name && (call == "pwrite64" || call == "fsync" ||
                                                       call == "ftruncate" || call == "fallocate");
            EXPECT_TRUE(in_the_copy) << (target ? "a partial mesh" : "no mesh");
        }
    }
    std::string figures;
    for (const auto& [outcome, count] : outcomes)
        figures += " " + outcome + " " + std::to_string(count);
    std::cout << "[ sweep    ] " << calls.size() << " kill points:" << figures << "\n";
    EXPECT_GT(outcomes["new"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    roads, kill_sweep,
    testing::Values(sweep_case{"existing_output_renamed_over", std::string(100, 'o'), false},
                    sweep_case{"new_output", std::nullopt, false},
                    sweep_case{"existing_output_copied_in_place", std::string(100, 'o'), true}),
    [](const auto& row) { return std::string(row.param.name); });

struct interrupted_copy_case {
    const char* name;
    std::string old_output;
    const char* signal;
};

void PrintTo(const interrupted_copy_case& c, std::ostream* out) {
    *out << c.name;
}

class interrupted_copy : public testing::TestWithParam<interrupted_copy_case> {};

// Interrupted at any call of the copy in place (Ctrl-C, a closed terminal,
// a request to end), a run leaves every name of the output with the old
// mesh or the new one whole, never the two mixed, and nothing else.
TEST_P(interrupted_copy, leaves_every_name_with_one_whole_mesh) {
    const interrupted_copy_case& c = GetParam();
    if (const auto why = test_support::why_no_tracing(); !why.empty()) GTEST_SKIP() << why;
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    const auto lay_out = [&] { lay_out_output(dir, c.old_output, true); };
    lay_out();
    std::map<std::string, int> seen;
    std::map<std::string, int> outcomes;
    for (const std::string& call : calls_of_a_run(dir.path(), "tri\n")) {
        if (call != "fallocate" && call != "pwrite64" && call != "fsync" && call != "ftruncate")
            continue;
        const int occurrence = ++seen[call];
        SCOPED_TRACE(std::string(c.signal) + " at " + call + " #" + std::to_string(occurrence));
        lay_out();
        traced(dir.path(),
               "-o /dev/null -e trace=" + call + " -e inject=" + call + ":signal=" + c.signal +
                   ":when=" + std::to_string(occurrence),
               "tri\n");
        const files after = dir.contents();
        ASSERT_EQ(after.size(), 3u) << "a stray file, or a name lost";
        const std::string& mesh = after.at("tri.b3d");
        EXPECT_EQ(after.at("also.b3d"), mesh);
        EXPECT_TRUE(mesh == c.old_output || mesh == triangle_b3d) << mesh.size() << " bytes";
        ++outcomes[mesh == triangle_b3d ? "new" : "old"];
    }
    // The copy's calls were all reached, and the one interrupted went on to its end.
    EXPECT_GE(seen["pwrite64"], 1);
    EXPECT_GE(seen["fsync"], 2);
    EXPECT_GT(outcomes["new"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    signals, interrupted_copy,
    testing::Values(interrupted_copy_case{"sigint_old_mesh_longer", std::string(512, 'o'), "INT"},
                    interrupted_copy_case{"sighup_old_mesh_longer", std::string(512, 'o'), "HUP"},
                    interrupted_copy_case{"sigterm_old_mesh_longer", std::string(512, 'o'), "TERM"},
                    interrupted_copy_case{"sigint_old_mesh_shorter", std::string(16, 'o'), "INT"},
                    interrupted_copy_case{"sighup_old_mesh_shorter", std::string(16, 'o'), "HUP"},
                    interrupted_copy_case{"sigterm_old_mesh_shorter", std::string(16, 'o'),
                                          "TERM"}),
    [](const auto& row) { return std::string(row.param.name); });

struct durability_case {
    const char* name;
    bool old_output;
    bool unreadable_folder;  // run as nobody in a folder it may write and search only
};

void PrintTo(const durability_case& c, std::ostream* out) {
    *out << c.name;
}

class durability : public testing::TestWithParam<durability_case> {};

// The new name must survive a power loss that follows "Parsing complete":
// the folder, or where it cannot be opened for that the file system under
// it, is synced after the name is put in place.
TEST_P(durability, the_folder_is_synced_after_the_name_is_put_in_place) {
    const durability_case& c = GetParam();
    if (const auto why = test_support::why_no_tracing(); !why.empty()) GTEST_SKIP() << why;
    if (c.unreadable_folder && ::geteuid() != 0) GTEST_SKIP() << "running as nobody needs root";
    const program_for_anyone program;
    test_support::scratch_dir dir;
    const fs::path folder = dir.path() / "meshes";
    dir.put("meshes/tri.x", triangle);
    if (c.old_output) dir.put("meshes/tri.b3d", "old");
    ASSERT_EQ(::chmod((folder / "tri.x").c_str(), 0644), 0);
    if (c.unreadable_folder) {
        if (c.old_output) set_owner_mode(folder / "tri.b3d", {nobody, nobody, 0644});
        set_owner_mode(folder, {nobody, nobody, 0300});
    }
    const fs::path log_path = dir.path() / "trace.log";
    const auto result =
        traced(folder,
               std::string(c.unreadable_folder ? "-u nobody " : "") + "-o '" + log_path.string() +
                   "' -e trace=renameat,renameat2,rename,linkat,fsync,syncfs",
               "tri\n", program.path());
    set_owner_mode(folder, {0, 0, 0755});
    EXPECT_EQ(result.output, triangle_run);
    const std::string log = test_support::read_file(log_path);
    fs::remove(log_path);
    // renameat(4, "tri.b3d.~...", 4, "tri.b3d") = 0, or linkat(AT_FDCWD, "/proc/...", 4, "tri.b3d",
    // ...)
    const auto put = log.find("(", log.find(c.old_output ? "rename" : "linkat"));
    ASSERT_NE(put, std::string::npos) << log;
    std::string arguments = log.substr(put + 1);
    if (!c.old_output)
        arguments = arguments.substr(arguments.find(", ", arguments.find(", ") + 2) + 2);
    const std::string folder_fd = arguments.substr(0, arguments.find(','));
    const std::string after = log.substr(put);
    // strace pads each call to a column before its result.
    const auto succeeded = [&](const std::string& call) {
        const auto at = after.find(call);
        if (at == std::string::npos) return false;
        const auto result_at = after.find_first_not_of(' ', at + call.size());
        return after.compare(result_at, 3, "= 0") == 0;
    };
    const bool folder_synced = succeeded("fsync(" + folder_fd + ")");
    const auto syncfs_call = after.find("syncfs(");
    const bool file_system_synced =
        syncfs_call != std::string::npos &&
        succeeded(after.substr(syncfs_call, after.find(')', syncfs_call) + 1 - syncfs_call));
    EXPECT_TRUE(c.unreadable_folder ? file_system_synced : folder_synced) << log;
    EXPECT_EQ(
        dir.contents(),
        (files{{"meshes/", ""}, {"meshes/tri.x", triangle}, {"meshes/tri.b3d", triangle_b3d}}));
}

INSTANTIATE_TEST_SUITE_P(
    outputs, durability,
    testing::Values(durability_case{"new_output", false, false},
                    durability_case{"old_output_renamed_over", true, false},
                    durability_case{"new_output_in_an_unreadable_folder", false, true},
                    durability_case{"old_output_in_an_unreadable_folder", true, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A file mounted over the output (a container's volume) cannot be renamed
// over; an open writes it, and so does the tool.
TEST(bind_mount, the_mounted_file_is_written_in_place) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "under the mount");
    dir.put("host.b3d", "old");
    const fs::path script = dir.path() / "mounted.sh";
    std::ofstream(script)
        << "#!/bin/sh\nunshare -m sh -c 'mount --bind host.b3d tri.b3d || exit 125; "
           "exec "
        << test_support::shell_command(MESH_CONVERT_EXE) << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const auto result = run_in(dir.path(), "tri\n", false, script);
    fs::remove(script);
    if (result.exit_status == 125 || result.output.empty()) {
        GTEST_SKIP() << "the suite may not mount here";
    }
    EXPECT_EQ(result.output, triangle_run);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(
        dir.contents(),
        (files{{"tri.x", triangle}, {"tri.b3d", "under the mount"}, {"host.b3d", triangle_b3d}}));
}

#endif

// Runs started at once on one base all succeed, and a complete mesh wins.
TEST(racing_runs, on_one_base_all_succeed) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    std::vector<test_support::run_result> results(6);
    std::vector<std::thread> runs;
    for (auto& result : results) {
        runs.emplace_back([&] {
            test_support::run_options options;
            options.working_dir = dir.path();
            options.input = "tri\n";
            result = test_support::run_program(MESH_CONVERT_EXE, options);
        });
    }
    for (auto& run : runs)
        run.join();
    for (const auto& result : results) {
        EXPECT_EQ(result.output, test_support::console_text(triangle_run));
        EXPECT_EQ(result.exit_status, 0);
    }
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
}

#if defined(_WIN32)

test_support::run_result run_in(const fs::path& dir, const std::string& input) {
    test_support::run_options options;
    options.working_dir = dir;
    options.input = input;
    return test_support::run_program(MESH_CONVERT_EXE, options);
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A viewer or an fopen holding the mesh, sharing reading and writing: an
// open for writing succeeds then, and so does the run.
TEST(held_output, open_elsewhere_sharing_read_and_write_is_replaced) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    const HANDLE viewer = CreateFileW((dir.path() / "tri.b3d").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const auto result = run_in(dir.path(), "tri\n");
    CloseHandle(viewer);
    EXPECT_EQ(result.output, test_support::console_text(triangle_run));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
}

// What Windows holds of the file besides its bytes stays with it.
TEST(hidden_output, keeps_its_attributes_and_creation_time) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    const std::wstring mesh = (dir.path() / "tri.b3d").wstring();
    ASSERT_TRUE(SetFileAttributesW(mesh.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const auto created = [&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        GetFileAttributesExW(mesh.c_str(), GetFileExInfoStandard, &data);
        return std::pair(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
    };
    const auto created_before = created();
    Sleep(20);
    const auto result = run_in(dir.path(), "tri\n");
    EXPECT_EQ(result.output, test_support::console_text(triangle_run));
    EXPECT_EQ(GetFileAttributesW(mesh.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
              DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
    // Wine has no creation time of its own to keep: it shows the Unix change time.
    if (!under_wine()) {
        EXPECT_EQ(created(), created_before);
    }
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
}

// Under Wine a link looks like the file it leads to: the output is written
// through it, and the file at its end is never lost.
TEST(unix_link, under_wine_is_written_through) {
    if (!under_wine()) GTEST_SKIP() << "Unix links exist only under Wine";
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("real.b3d", "old");
    // Wine makes a Unix link for a symbolic link where it can.
    if (!CreateSymbolicLinkW((dir.path() / "tri.b3d").c_str(), L"real.b3d",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "this Wine makes no symbolic links";
    }
    const auto result = run_in(dir.path(), "tri\n");
    EXPECT_EQ(result.output, test_support::console_text(triangle_run));
    EXPECT_EQ(result.exit_status, 0);
    // However Wine keeps the link, the file at its end is never lost.
    const std::string real = dir.read("real.b3d");
    EXPECT_TRUE(real == triangle_b3d || real == "old");
    EXPECT_EQ(dir.read("tri.b3d"), triangle_b3d);
}

// The last component of the short (8.3) name of `path`, or nothing.
std::wstring short_name_of(const fs::path& path) {
    wchar_t name[1024];
    const DWORD size = GetShortPathNameW(path.c_str(), name, 1024);
    if (size == 0 || size >= 1024) return {};
    return fs::path(std::wstring(name, size)).filename().wstring();
}

struct short_name_case {
    const char* name;
    const char* listing;
    const char* console;  // after the prompt
    int exit_status;
    const char* output;  // the new mesh's name, or none
};

void PrintTo(const short_name_case& c, std::ostream* out) {
    *out << c.name;
}

class short_names : public testing::TestWithParam<short_name_case> {};

// A batch loop over `%~sn` names types a listing's short name, whose ".b3d"
// may be the short name of another mesh: Wine names cubemodel.x and
// cubewing10199.b3d both CUBE~24G. The run never writes a file that the
// output name reaches only as its short name.
TEST_P(short_names, never_write_the_file_a_short_name_reaches) {
    const short_name_case& c = GetParam();
    test_support::scratch_dir dir;
    dir.put(c.listing, triangle);
    dir.put("cubewing10199.b3d", "other");
    if (short_name_of(dir.path() / "cubewing10199.b3d") != L"CUBE~24G.B3D" ||
        CompareStringOrdinal(short_name_of(dir.path() / c.listing).c_str(), -1, L"CUBE~24G.X", -1,
                             TRUE) != CSTR_EQUAL)
        GTEST_SKIP() << "this file system's short names do not collide as the row needs";
    const auto result = run_in(dir.path(), "CUBE~24G\n");
    EXPECT_EQ(result.output, test_support::console_text(prompt + c.console));
    EXPECT_EQ(result.exit_status, c.exit_status);
    files expected{{c.listing, triangle}, {"cubewing10199.b3d", "other"}};
    if (*c.output) expected[c.output] = triangle_b3d;
    EXPECT_EQ(dir.contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    batch_loops, short_names,
    testing::Values(
        // The mesh is named by the listing's long name.
        short_name_case{"listing_typed_by_its_short_name", "cubemodel.x",
                        "Writing out to: cubemodel.b3d\n3 verticies\n1 polygons\n"
                        "Parsing complete\n",
                        0, "cubemodel.b3d"},
        // A listing whose long name looks like a short one.
        short_name_case{"output_typed_as_another_files_short_name", "CUBE~24G.x",
                        "Cannot write CUBE~24G.b3d: It is the short name of another file\n", 1,
                        ""}),
    [](const auto& row) { return std::string(row.param.name); });

#endif

}  // namespace
