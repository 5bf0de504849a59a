// Signals that end the run, and a run starved of memory: the temporary is
// removed, the old mesh kept, and the run ends as callers expect.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
using test_support::prompt;
using test_support::triangle;
using test_support::triangle_b3d;
using test_support::triangle_run;

#if !defined(_WIN32)

using test_support::fifo_listing;

struct interruption_case {
    const char* name;
    int signal;
    std::string after;  // the console text the signal follows
};

void PrintTo(const interruption_case& c, std::ostream* out) {
    *out << c.name;
}

class interruption : public testing::TestWithParam<interruption_case> {};

// Interrupted while it waits for the rest of a listing, the run removes its
// temporary, and the empty file it made at a dangling link's end, leaves the
// old mesh or the dangling link, and ends by the same signal, as callers expect.
TEST_P(interruption, removes_what_it_made_and_ends_by_the_signal) {
    const interruption_case& c = GetParam();
    for (const bool through_a_dangling_link : {false, true}) {
        // Before the output is looked at, nothing is made at a link's end.
        if (through_a_dangling_link && c.after == prompt) continue;
        SCOPED_TRACE(through_a_dangling_link ? "through a dangling link" : "over an old mesh");
        test_support::scratch_dir dir;
        const fifo_listing listing(dir, "tri.x", "3;\n0.000000;0.000000;0.000000;,\n");
        files left{{"tri.x|", ""}};
        if (through_a_dangling_link) {
            std::filesystem::create_symlink("target.b3d", dir.path() / "tri.b3d");
            left["tri.b3d@"] = "target.b3d";
        } else {
            dir.put("tri.b3d", "old");
            left["tri.b3d"] = "old";
        }
        test_support::run_options options;
        options.working_dir = dir.path();
        options.input = "tri\n";
        options.interrupt = test_support::run_options::interruption{c.after, c.signal};
        options.time_limit = std::chrono::seconds(20);
        const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(dir.contents(), left);
    }
}

// Watched while it waits for the rest of its listing, the temporary is
// private: its mesh is nobody else's to read before it is complete.
TEST(temporary, is_private_from_its_creation) {
    test_support::scratch_dir dir;
    const fifo_listing listing(dir, "tri.x", "3;\n0.000000;0.000000;0.000000;,\n");
    dir.put("tri.b3d", "old");
    ASSERT_EQ(::chmod((dir.path() / "tri.b3d").c_str(), 0644), 0);
    std::vector<std::pair<std::string, mode_t>> seen;
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "tri\n";
    options.interrupt = test_support::run_options::interruption{
        "3 verticies\n", SIGTERM, [&] {
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                struct stat info;
                if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                    seen.emplace_back(entry.path().filename().string(), info.st_mode & 07777);
                }
            }
        }};
    options.time_limit = std::chrono::seconds(20);
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.signal, SIGTERM);
    // Where the file system makes files without a name, the temporary has
    // none to be opened by; elsewhere it is the owner's alone.
    ASSERT_GE(seen.size(), 1u);
    ASSERT_LE(seen.size(), 2u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen[0], (std::pair<std::string, mode_t>{"tri.b3d", 0644}));
    if (seen.size() == 2) {
        EXPECT_EQ(seen[1].first.substr(0, 9), "tri.b3d.~");
        EXPECT_EQ(seen[1].second, 0600u);
    }
    EXPECT_EQ(dir.contents(), (files{{"tri.x|", ""}, {"tri.b3d", "old"}}));
}

INSTANTIATE_TEST_SUITE_P(
    signals, interruption,
    testing::Values(interruption_case{"sigint_in_the_vertices", SIGINT, "3 verticies\n"},
                    interruption_case{"sigterm_in_the_vertices", SIGTERM, "3 verticies\n"},
                    interruption_case{"sighup_in_the_vertices", SIGHUP, "3 verticies\n"},
                    interruption_case{"sigquit_in_the_vertices", SIGQUIT, "3 verticies\n"},
                    interruption_case{"sigusr1_in_the_vertices", SIGUSR1, "3 verticies\n"},
                    interruption_case{"sigusr2_in_the_vertices", SIGUSR2, "3 verticies\n"},
                    interruption_case{"sigalrm_in_the_vertices", SIGALRM, "3 verticies\n"},
                    interruption_case{"sigvtalrm_in_the_vertices", SIGVTALRM, "3 verticies\n"},
                    interruption_case{"sigprof_in_the_vertices", SIGPROF, "3 verticies\n"},
                    interruption_case{"sigxcpu_in_the_vertices", SIGXCPU, "3 verticies\n"},
                    interruption_case{"sigpwr_in_the_vertices", SIGPWR, "3 verticies\n"},
                    interruption_case{"sigabrt_in_the_vertices", SIGABRT, "3 verticies\n"},
                    interruption_case{"sigsegv_in_the_vertices", SIGSEGV, "3 verticies\n"},
                    interruption_case{"sigbus_in_the_vertices", SIGBUS, "3 verticies\n"},
                    interruption_case{"sigfpe_in_the_vertices", SIGFPE, "3 verticies\n"},
                    interruption_case{"sigill_in_the_vertices", SIGILL, "3 verticies\n"},
                    interruption_case{"sigsys_in_the_vertices", SIGSYS, "3 verticies\n"},
                    interruption_case{"realtime_signal_in_the_vertices", SIGRTMIN + 1,
                                      "3 verticies\n"},
                    interruption_case{"sigint_before_the_temporary", SIGINT, prompt}),
    [](const auto& row) { return std::string(row.param.name); });

#endif

// Starved of memory anywhere from its start to its end, a run either
// converts or fails cleanly: never killed, never leaving a temporary.
TEST(little_memory, each_limit_converts_or_fails_cleanly) {
    if (test_support::under_emulation())
        GTEST_SKIP() << "the emulator reserves address space of its own past any such limit";
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no per-process address-space limit";
#elif defined(MESH_CONVERT_SANITIZED)
    GTEST_SKIP() << "the sanitizers need far more address space than any limit here";
#else
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    bool converted_once = false;
    bool failed_once = false;
    for (std::uintmax_t limit = 1 << 20; limit <= 12 << 20; limit += 16 << 10) {
        SCOPED_TRACE("address space limit " + std::to_string(limit));
        dir.put("tri.b3d", "old");
        test_support::run_options options;
        options.working_dir = dir.path();
        options.input = "tri\n";
        options.address_space_limit = limit;
        const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
        if (result.signal != 0) {
            // A static executable that the limit leaves no room to set up
            // dies before it can say so, as a dynamic one fails to load
            // with 127; either way before its first word.
            ASSERT_TRUE(result.output.empty()) << "killed by signal " << result.signal;
            ASSERT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", "old"}}));
            failed_once = true;
            continue;
        }
        if (result.exit_status == 0) {
            converted_once = true;
            ASSERT_EQ(result.output, triangle_run);
            ASSERT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
        } else {
            failed_once = true;
            // 127: the system could not even load the program.
            ASSERT_TRUE(result.exit_status == 1 || result.exit_status == 127) << result.exit_status;
            if (result.exit_status == 1) {
                ASSERT_EQ(result.output, prompt + "Out of memory\n");
            }
            ASSERT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", "old"}}));
        }
    }
    EXPECT_TRUE(converted_once);
    EXPECT_TRUE(failed_once);
#endif
}

}  // namespace
