// An output the user may not write, and the permissions and owner of one
// that is replaced.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/triangle.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using files = std::map<std::string, std::string>;
using test_support::console_text;
using test_support::on_windows;
using test_support::prompt;
using test_support::run_in;
using test_support::system_words;
using test_support::triangle;
using test_support::triangle_b3d;
using test_support::triangle_run;

// An output the user may not write is not replaced behind their back, as
// an open for writing would not write it.
TEST(protected_output, is_refused_and_left_as_it_was) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    namespace fs = std::filesystem;
    fs::permissions(dir.path() / "tri.b3d",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    test_support::run_options options;
    options.input = "tri\n";
    options.working_dir = dir.path();
#if !defined(_WIN32)
    // The folder itself may be written, so only the file's own permission stands in the way.
    fs::permissions(dir.path(), fs::perms::all);
    options.unprivileged = true;
    // The executable where an unprivileged user can surely run it.
    const test_support::scratch_dir tools;
    fs::permissions(tools.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path program = tools.path() / "mesh_convert";
    fs::copy_file(MESH_CONVERT_EXE, program);
#else
    const fs::path program = MESH_CONVERT_EXE;
#endif
    const auto result = test_support::run_program(program, options);
    EXPECT_EQ(result.output,
              console_text(prompt + "Cannot write tri.b3d: " +
                           (on_windows ? system_words(5) : "Permission denied") + "\n"));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", "old"}}));
    fs::permissions(dir.path() / "tri.b3d", fs::perms::owner_write, fs::perm_options::add);
}

#if !defined(_WIN32)

struct mode_case {
    const char* name;
    std::optional<mode_t> old_mode;  // none: no output yet
    mode_t new_mode;                 // after the umask below
    bool owned_by_nobody;            // the old output belongs to nobody (root only)
};

// The replaced file's permission bits, never its special bits; a new file
// what an open would have made; and root keeps the old owner.
TEST(replaced_output, keeps_its_permissions_and_owner) {
    const mode_t umask = 022;
    const mode_case cases[] = {
        {"private", 0600, 0600, false},
        {"set_user_id_is_not_copied", 04755, 0755, false},
        {"new_file", std::nullopt, 0644, false},
        {"owner_kept", 0600, 0600, true},
    };
    const mode_t before = ::umask(umask);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owned_by_nobody && ::geteuid() != 0) continue;  // only root may give files away
        test_support::scratch_dir dir;
        dir.put("tri.x", triangle);
        const std::string mesh = (dir.path() / "tri.b3d").string();
        if (c.old_mode) {
            dir.put("tri.b3d", "old");
            ASSERT_EQ(::chmod(mesh.c_str(), *c.old_mode), 0);
            if (c.owned_by_nobody) {
                ASSERT_EQ(::chown(mesh.c_str(), 65534, 65534), 0);
            }
        }
        const auto result = run_in(dir, "tri\n");
        EXPECT_EQ(result.output, triangle_run);
        EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
        struct stat info;
        ASSERT_EQ(::stat(mesh.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.new_mode);
        EXPECT_EQ(info.st_uid, c.owned_by_nobody ? 65534u : ::geteuid());
    }
    ::umask(before);
}

#endif

}  // namespace
