// The listing as users hand it over: the shipped example, a listing cut
// after every byte, a path past 260 characters, a FIFO whose writer waits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/support/e2e.h"
#include "tests/support/hex.h"
#include "tests/support/listing_model.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/triangle.h"

namespace {

using files = std::map<std::string, std::string>;
using test_support::console_text;
using test_support::converted;
using test_support::hex;
using test_support::prompt;
using test_support::run_in;
using test_support::triangle;
using test_support::triangle_b3d;
using test_support::triangle_run;

// With the scratch folder's own path in front, the full path is past 260
// characters, while the name stays within the 254 that may be typed.
const std::string deep_folder = [] {
    std::string folder;
    for (int i = 0; folder.size() < 235; ++i)
        folder += "folder_" + std::to_string(i) + "_of_a_tree/";
    return folder;
}();

// The shipped example is the one a new user tries first.
TEST(example_listing, cube_converts_to_its_hand_checked_bytes) {
    const std::string one = hex("0000803f");
    const std::string minus_one = hex("000080bf");
    const auto corner = [&](int x, int y, int z) {
        return (x > 0 ? one : minus_one) + (y > 0 ? one : minus_one) + (z > 0 ? one : minus_one);
    };
    const std::string expected =
        hex("0800") + corner(-1, -1, -1) + corner(1, -1, -1) + corner(1, 1, -1) +
        corner(-1, 1, -1) + corner(-1, -1, 1) + corner(1, -1, 1) + corner(1, 1, 1) +
        corner(-1, 1, 1) + hex("0c00") +
        hex("0000 0200 0100  0000 0300 0200  0400 0500 0600  0400 0600 0700"
            "0000 0100 0500  0000 0500 0400  0100 0200 0600  0100 0600 0500"
            "0200 0300 0700  0200 0700 0600  0300 0000 0400  0300 0400 0700");

    test_support::scratch_dir dir;
    const std::string listing = test_support::read_file(MESH_CONVERT_EXAMPLES "/cube.x");
    dir.put("cube.x", listing);
    const auto result = run_in(dir, "cube\r\n");
    EXPECT_EQ(result.output, console_text(converted("cube.b3d", "8 verticies\n12 polygons\n")));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"cube.x", listing}, {"cube.b3d", expected}}));
}

// A listing cut short anywhere either still describes a whole mesh, which
// must then be written exactly, or ends early, which must leave the old
// output as it was and nothing else behind.
TEST(cut_listing, every_prefix_converts_exactly_or_fails_cleanly) {
    const std::string listing = test_support::read_file(MESH_CONVERT_EXAMPLES "/cube.x");
    const std::string old_mesh = "an older mesh";
    for (std::size_t length = 0; length <= listing.size(); ++length) {
        SCOPED_TRACE("listing cut after " + std::to_string(length) + " bytes");
        const std::string prefix = listing.substr(0, length);
        const auto model = test_support::model_conversion(prefix);
        test_support::scratch_dir dir;
        dir.put("cube.x", prefix);
        dir.put("cube.b3d", old_mesh);
        const auto result = run_in(dir, "cube\n");
        const std::string started = prompt + "Writing out to: cube.b3d\n" + model.console();
        if (model.complete) {
            EXPECT_EQ(result.output, console_text(started + "Parsing complete\n"));
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(dir.contents(), (files{{"cube.x", prefix}, {"cube.b3d", model.mesh}}));
        } else {
            EXPECT_EQ(result.output, console_text(started));
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(dir.contents(), (files{{"cube.x", prefix}, {"cube.b3d", old_mesh}}));
        }
    }
}

// Past 260 characters a full path needs the extended-length form on Windows.
// (Wine lists no folder that deep, so the files are read by name.)
TEST(long_path, a_name_whose_full_path_is_past_260_characters_converts) {
    test_support::scratch_dir dir;
    dir.put(deep_folder + "tri.x", triangle);
    ASSERT_GT(std::filesystem::absolute(dir.path()).string().size() + deep_folder.size(), 260u);
    const auto result = run_in(dir, deep_folder + "tri\n");
    EXPECT_EQ(result.output,
              console_text(converted(deep_folder + "tri.b3d", "3 verticies\n1 polygons\n")));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.read(deep_folder + "tri.b3d"), triangle_b3d);
    EXPECT_EQ(dir.read(deep_folder + "tri.x"), triangle);
}

#if !defined(_WIN32)

using test_support::fifo_listing;

TEST(fifo_listing, converts_as_soon_as_the_last_face_has_arrived) {
    test_support::scratch_dir dir;
    const fifo_listing listing(dir, "tri.x", triangle);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "tri\n";
    options.time_limit = std::chrono::seconds(20);
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.output, triangle_run);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"tri.x|", ""}, {"tri.b3d", triangle_b3d}}));
}

// A listing of `vertices` vertices whose coordinates start at `first`, and
// one face: longer than the run's first read of it.
std::string listing_from(int first, int vertices) {
    std::string text = std::to_string(vertices) + ";\n";
    for (int i = 0; i != vertices; ++i)
        text += std::to_string((first + i) % 10) + ".500000;1.000000;-1.000000;,\n";
    return text + "1;\n3;0,1,2;;\n";
}

struct rewrite_case {
    const char* name;
    std::string rewritten;  // what the exporter saves while the run reads
};

void PrintTo(const rewrite_case& c, std::ostream* out) {
    *out << c.name;
}

class rewritten_listing : public testing::TestWithParam<rewrite_case> {};

// An exporter saves the listing again while the run reads it, held up in
// its second read: the mesh would be made of two listings, so the run
// refuses it and the old output stays as it was.
TEST_P(rewritten_listing, while_it_is_read_is_refused) {
    const rewrite_case& c = GetParam();
    if (const auto why = test_support::why_no_tracing(); !why.empty()) GTEST_SKIP() << why;
    const std::string listing = listing_from(0, 6000);
    test_support::scratch_dir dir;
    dir.put("big.x", listing);
    dir.put("big.b3d", "old");
    const std::filesystem::path script = dir.path() / "held_read.sh";
    std::ofstream(script)
        << "#!/bin/sh\n"
           "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
           "exec strace -f -qq -o /dev/null -P big.x -e trace=read "
           "-e inject=read:delay_enter=1000000:when=2 '"
        << MESH_CONVERT_EXE << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "big\n";
    options.interrupt = test_support::run_options::interruption{
        "6000 verticies\n", 0, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::ofstream(dir.path() / "big.x", std::ios::binary | std::ios::trunc) << c.rewritten;
        }};
    const auto result = test_support::run_program(script, options);
    std::filesystem::remove(script);
    // The face count is whatever the new listing holds where the old one's had it.
    EXPECT_TRUE(result.output.starts_with(prompt + "Writing out to: big.b3d\n6000 verticies\n"))
        << result.output;
    EXPECT_TRUE(result.output.ends_with(" polygons\nListing changed while it was read\n"))
        << result.output;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.contents(), (files{{"big.x", c.rewritten}, {"big.b3d", "old"}}));
}

INSTANTIATE_TEST_SUITE_P(exporters, rewritten_listing,
                         testing::Values(rewrite_case{"longer", listing_from(5, 9000)},
                                         rewrite_case{"of_the_same_length", listing_from(5, 6000)}),
                         [](const auto& row) { return std::string(row.param.name); });

#endif

}  // namespace
