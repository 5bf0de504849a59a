// Standard input and output as callers set them up: closed streams, one
// input shared by several runs, an input that cannot be read, a reader
// that goes away or keeps its pipe full.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "tests/support/e2e.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/triangle.h"

namespace {

using files = std::map<std::string, std::string>;
using test_support::console_text;
using test_support::converted;
using test_support::on_windows;
using test_support::prompt;
using test_support::triangle;
using test_support::triangle_b3d;
using test_support::triangle_crlf;
using test_support::triangle_run;

const std::string too_long = "Name longer than the 254 characters this tool takes\n";

// Started with its standard streams closed, the tool must not let the
// listing or the mesh take their numbers and write its messages into them.
TEST(closed_standard_streams, the_mesh_gets_no_console_text) {
    if (on_windows) GTEST_SKIP() << "a Windows process has no numbered streams to reuse";
    test_support::scratch_dir dir;
    dir.put(".x", triangle);  // no input: the base name is empty
    test_support::run_options options;
    options.working_dir = dir.path();
    options.closed_standard_streams = true;
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{".x", triangle}, {".b3d", triangle_b3d}}));
}

// Several runs sharing one input each take their own line: none reads past it.
TEST(shared_input, each_run_takes_its_own_line) {
    test_support::scratch_dir dir;
    dir.put("a.x", triangle);
    dir.put("b.x", triangle_crlf);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "a\nb\r\n";
    options.runs = 2;
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.output, console_text(converted("a.b3d", "3 verticies\n1 polygons\n") +
                                          converted("b.b3d", "3 verticies\n1 polygons\n")));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"a.x", triangle},
                                     {"b.x", triangle_crlf},
                                     {"a.b3d", triangle_b3d},
                                     {"b.b3d", triangle_b3d}}));
}

// A refused name takes its whole line: its tail must not be the next run's name.
TEST(shared_input, a_refused_long_name_takes_its_whole_line) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("ube.x", triangle);  // what the tail after the 255th character names
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = std::string(254, 'n') + "cube\ntri\n";
    options.runs = 2;
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.output, console_text(prompt + too_long + triangle_run));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(),
              (files{{"tri.x", triangle}, {"ube.x", triangle}, {"tri.b3d", triangle_b3d}}));
}

// Ctrl-Z ends a name and takes the rest of its line with it, as a refused
// name does: `b` is no run's name, and the next run takes `c`.
TEST(shared_input, ctrl_z_takes_the_rest_of_its_line) {
    test_support::scratch_dir dir;
    dir.put("a.x", triangle);
    dir.put("b.x", triangle);
    dir.put("c.x", triangle);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input =
        "a\x1a"
        "b\nc\n";
    options.runs = 2;
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.output, console_text(converted("a.b3d", "3 verticies\n1 polygons\n") +
                                          converted("c.b3d", "3 verticies\n1 polygons\n")));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"a.x", triangle},
                                     {"b.x", triangle},
                                     {"c.x", triangle},
                                     {"a.b3d", triangle_b3d},
                                     {"c.b3d", triangle_b3d}}));
}

// Standard input that cannot be read is no empty name: `.x` must not be converted.
TEST(unreadable_standard_input, is_reported_and_nothing_is_opened) {
    if (on_windows) GTEST_SKIP() << "a Windows process cannot be handed a folder as its input";
    test_support::scratch_dir dir;
    dir.put(".x", triangle);
    dir.put("folder/.keep", "");
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input_path = dir.path() / "folder";
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.output, prompt + "Cannot read standard input: Is a directory\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.contents(), (files{{".x", triangle}, {"folder/", ""}, {"folder/.keep", ""}}));
}

// A reader of the messages that goes away (a closed pipe, `head -c`) costs
// the messages and nothing else.
TEST(console_gone, the_conversion_still_completes) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "tri\n";
    options.console_kept = 3;
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.output.substr(0, 3), "Fil");
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
}

// A reader in an event loop hands the tool a non-blocking pipe that may be
// full: the messages wait for it, as they would on a blocking one.
TEST(console_slow, a_full_non_blocking_output_loses_no_message) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "tri\n";
    options.full_output_read_after = std::chrono::milliseconds(300);
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.output, console_text(triangle_run));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
}

struct output_as_console_case {
    const char* name;
    const char* redirect;  // as the shell opens the output for the messages
    bool second_name;      // the copy in place is the road
    std::string before;    // what the shell leaves of the old mesh
};

void PrintTo(const output_as_console_case& c, std::ostream* out) {
    *out << c.name;
}

class output_as_console : public testing::TestWithParam<output_as_console_case> {};

// `mesh_convert > tri.b3d`: the messages would go into the mesh. The run
// refuses before it writes anything of its own there, and the file holds
// what the shell left of it and the console text, under every name.
TEST_P(output_as_console, is_refused_before_anything_is_written) {
    const output_as_console_case& c = GetParam();
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    if (c.second_name)
        std::filesystem::create_hard_link(dir.path() / "tri.b3d", dir.path() / "also.b3d");
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "tri\n";
#if defined(_WIN32)
    // As a launcher hands the run a file it opened itself.
    options.output_path = dir.path() / "tri.b3d";
    options.output_appended = std::string_view(c.redirect) == ">>";
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
#else
    const std::filesystem::path script = dir.path() / "into_the_mesh.sh";
    std::ofstream(script) << "#!/bin/sh\nexec " << test_support::shell_command(MESH_CONVERT_EXE)
                          << " " << c.redirect << " tri.b3d\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto result = test_support::run_program(script, options);
    std::filesystem::remove(script);
#endif
    EXPECT_EQ(result.exit_status, 1);
    const std::string console =
        c.before +
        console_text(prompt + "Cannot write tri.b3d: It is this run's standard output\n");
    files expected{{"tri.x", triangle}, {"tri.b3d", console}};
    if (c.second_name) expected["also.b3d"] = console;
    EXPECT_EQ(dir.contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    redirections, output_as_console,
    testing::Values(output_as_console_case{"truncated", ">", false, ""},
                    output_as_console_case{"appended", ">>", false, "old"},
                    output_as_console_case{"truncated_copy_in_place", ">", true, ""},
                    output_as_console_case{"appended_copy_in_place", ">>", true, "old"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
