// The listing as users hand it over: the shipped example, a listing cut
// after every byte, a path past 260 characters, a FIFO whose writer waits.

#include <gtest/gtest.h>

#include <map>
#include <string>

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

#endif

}  // namespace
