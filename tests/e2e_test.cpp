// Runs the real executable in a scratch directory, feeding the base name on
// standard input, and checks the console bytes, the exit status and every
// file left in the directory afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/listing_model.h"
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

using test_support::hex;
using files = std::map<std::string, std::string>;

const std::string triangle_crlf =
    "3;\r\n0.000000;0.000000;0.000000;,\r\n1.000000;0.000000;0.000000;,\r\n"
    "0.000000;1.000000;0.000000;;\r\n\r\n1;\r\n3;0,1,2;;\r\n";

// PowerShell 5.1's `>` writes UTF-16 with a byte-order mark.
const std::string utf16_triangle = [] {
    std::string text = "\xFF\xFE";
    for (const char c : triangle_crlf) {
        text += c;
        text += '\0';
    }
    return text;
}();

using test_support::console_text;
using test_support::converted;
using test_support::prompt;
using test_support::triangle;
using test_support::triangle_b3d;
using test_support::triangle_run;

#if defined(_WIN32)
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// The system's own words for a Windows error code.
std::string system_words(unsigned code) {
#if defined(_WIN32)
    char words[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, words, sizeof words, nullptr);
    while (n != 0 && (words[n - 1] == '\n' || words[n - 1] == '\r' || words[n - 1] == ' '))
        --n;
    return std::string(words, n);
#else
    return "error " + std::to_string(code);
#endif
}

const char* const no_fifos = on_windows ? "Windows has no FIFOs in its folders" : nullptr;
const char* const no_links =
    on_windows ? "links on Windows need a privilege that the suite cannot count on" : nullptr;

// Windows says of a folder what it says of any file it may not open for writing.
const std::string is_a_directory =
    on_windows ? system_words(5 /* ERROR_ACCESS_DENIED */) : "Is a directory";
const std::string name_too_long =
    on_windows ? system_words(206 /* ERROR_FILENAME_EXCED_RANGE */) : "File name too long";

struct run_case {
    const char* name;
    files before;  // as scratch_dir::contents() shows them: "dir/", "link@", "fifo|"
    std::string input;
    std::string console;  // with "\n" line ends
    int exit_status;
    files after;
    std::optional<std::uintmax_t> file_size_limit = std::nullopt;
    const char* skip = nullptr;  // why the row cannot mean the same here
};

void PrintTo(const run_case& c, std::ostream* out) {
    *out << c.name;
}

const std::string name_251(251, 'n');
const std::string name_252(252, 'n');
// Names of 254 and 255 characters need a directory part: no single name in
// a folder may be that long with its extension.
const std::string name_254 = "sub/" + std::string(250, 'n');
const std::string name_255 = name_254 + "2";
// With the scratch folder's own path in front, the full path is past 260
// characters, while the name stays within the 254 that may be typed.
const std::string deep_folder = [] {
    std::string folder;
    for (int i = 0; folder.size() < 235; ++i)
        folder += "folder_" + std::to_string(i) + "_of_a_tree/";
    return folder;
}();
const std::string too_long = "Name longer than the 254 characters this tool takes\n";

const run_case run_cases[] = {
    {"converts_the_triangle",
     {{"tri.x", triangle}},
     "tri\n",
     triangle_run,
     0,
     {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}},
    {"crlf_listing_and_name",
     {{"tri.x", triangle_crlf}},
     "tri\r\n",
     triangle_run,
     0,
     {{"tri.x", triangle_crlf}, {"tri.b3d", triangle_b3d}}},
    {"name_without_line_end",
     {{"tri.x", triangle}},
     "tri",
     triangle_run,
     0,
     {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}},
    {"only_the_first_line_is_the_name",
     {{"tri.x", triangle}},
     "tri\nother\n",
     triangle_run,
     0,
     {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}},
    {"replaces_an_existing_output",
     {{"tri.x", triangle}, {"tri.b3d", "an older and longer mesh file"}},
     "tri\n",
     triangle_run,
     0,
     {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}},

    {"missing_listing",
     {{"tri.b3d", "old"}},
     "cube\n",
     prompt + "File not found\n",
     0,
     {{"tri.b3d", "old"}}},
    {"no_standard_input", {}, "", prompt + "File not found\n", 0, {}},
    {"listing_is_a_directory",
     {{"tri.x/", ""}},
     "tri\n",
     prompt + "File not found\n",
     0,
     {{"tri.x/", ""}}},

    {"empty_name",
     {{".x", triangle}},
     "\n",
     converted(".b3d", "3 verticies\n1 polygons\n"),
     0,
     {{".x", triangle}, {".b3d", triangle_b3d}}},
    {"name_typed_with_extension",
     {{"tri.x.x", triangle}, {"tri.x", "3;\n"}},
     "tri.x\n",
     converted("tri.x.b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"tri.x.x", triangle}, {"tri.x", "3;\n"}, {"tri.x.b3d", triangle_b3d}}},
    {"leading_blanks_are_kept",
     {{"  tri.x", triangle}, {"tri.x", "3;\n"}},
     "  tri\n",
     converted("  tri.b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"  tri.x", triangle}, {"tri.x", "3;\n"}, {"  tri.b3d", triangle_b3d}}},
    {"directory_part",
     {{"meshes/tri.x", triangle}},
     "meshes/tri\n",
     converted("meshes/tri.b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"meshes/", ""}, {"meshes/tri.x", triangle}, {"meshes/tri.b3d", triangle_b3d}}},
    {"directory_part_with_backslash",
     {{"meshes/tri.x", triangle}},
     "meshes\\tri\n",
     converted("meshes\\tri.b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"meshes/", ""}, {"meshes/tri.x", triangle}, {"meshes/tri.b3d", triangle_b3d}},
     std::nullopt,
     on_windows ? nullptr : "a backslash is an ordinary character in a POSIX name"},
    {"trailing_blank_is_kept",
     {{"tri .x", triangle}, {"tri.x", "3;\n"}},
     "tri \n",
     converted("tri .b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"tri .x", triangle}, {"tri.x", "3;\n"}, {"tri .b3d", triangle_b3d}}},
    {"longest_name_that_fits",
     {{name_251 + ".x", triangle}},
     name_251 + "\n",
     converted(name_251 + ".b3d", "3 verticies\n1 polygons\n"),
     0,
     {{name_251 + ".x", triangle}, {name_251 + ".b3d", triangle_b3d}}},

    {"name_of_254_characters",
     {{name_254 + ".x", triangle}},
     name_254 + "\r\n",
     converted(name_254 + ".b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"sub/", ""}, {name_254 + ".x", triangle}, {name_254 + ".b3d", triangle_b3d}}},
    // Cut to 254, it would name the file beside it.
    {"name_longer_than_254_is_refused",
     {{name_254 + ".x", triangle}, {name_255 + ".x", triangle}},
     name_255 + "\n",
     prompt + too_long,
     1,
     {{"sub/", ""}, {name_254 + ".x", triangle}, {name_255 + ".x", triangle}}},
    {"name_of_254_then_a_lone_cr_is_too_long",
     {{name_254 + ".x", triangle}},
     name_254 + "\r\r\n",
     prompt + too_long,
     1,
     {{"sub/", ""}, {name_254 + ".x", triangle}},
     std::nullopt,
     on_windows ? "a Windows name cannot hold a CR, so the CRs before a line end go with it"
                : nullptr},

    {"listing_with_a_utf8_byte_order_mark",
     {{"tri.x", "\xEF\xBB\xBF" + triangle_crlf}},
     "tri\n",
     triangle_run,
     0,
     {{"tri.x", "\xEF\xBB\xBF" + triangle_crlf}, {"tri.b3d", triangle_b3d}}},
    {"utf16_listing_is_refused",
     {{"tri.x", utf16_triangle}, {"tri.b3d", "old"}},
     "tri\n",
     prompt + "Writing out to: tri.b3d\ntri.x is UTF-16 text: save it as UTF-8 or ANSI\n",
     1,
     {{"tri.x", utf16_triangle}, {"tri.b3d", "old"}}},
    {"name_file_with_a_utf8_byte_order_mark",
     {{"tri.x", triangle}},
     "\xEF\xBB\xBFtri\r\n",
     triangle_run,
     0,
     {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}},
    {"utf16_name_file",
     {{"tri.x", triangle}},
     std::string("\xFF\xFEt\0r\0i\0\r\0\n\0", 12),
     triangle_run,
     0,
     {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}},
    // Any stand-in for the lone surrogate would name another file.
    {"utf16_name_file_with_a_lone_surrogate",
     {{"a\xEF\xBF\xBD"
       "b.x",
       triangle}},
     std::string("\xFF\xFE"
                 "a\0\x00\xD8"
                 "b\0\r\0\n\0",
                 12),
     prompt + "Name is not valid UTF-16 text: a surrogate stands alone\n",
     1,
     {{"a\xEF\xBF\xBD"
       "b.x",
       triangle}}},
    {"name_file_with_cr_cr_lf",
     {{"tri.x", triangle}},
     "tri\r\r\n",
     triangle_run,
     0,
     {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}},
     std::nullopt,
     on_windows ? nullptr : "a POSIX name may hold a CR"},

    {"name_beyond_ascii",
     {{"W\xC3\xBCrfel.x", triangle}},
     "W\xC3\xBCrfel\n",
     converted("W\xC3\xBCrfel.b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"W\xC3\xBCrfel.x", triangle}, {"W\xC3\xBCrfel.b3d", triangle_b3d}}},
    {"name_outside_latin_1",
     {{"\xE7\xAB\x8B\xE6\x96\xB9\xE4\xBD\x93.x", triangle}},
     "\xE7\xAB\x8B\xE6\x96\xB9\xE4\xBD\x93\n",
     converted("\xE7\xAB\x8B\xE6\x96\xB9\xE4\xBD\x93.b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"\xE7\xAB\x8B\xE6\x96\xB9\xE4\xBD\x93.x", triangle},
      {"\xE7\xAB\x8B\xE6\x96\xB9\xE4\xBD\x93.b3d", triangle_b3d}}},
    {"folder_beyond_ascii",
     {{"\xD0\x9A\xD1\x83\xD0\xB1/tri.x", triangle}},
     "\xD0\x9A\xD1\x83\xD0\xB1/tri\n",
     converted("\xD0\x9A\xD1\x83\xD0\xB1/tri.b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"\xD0\x9A\xD1\x83\xD0\xB1/", ""},
      {"\xD0\x9A\xD1\x83\xD0\xB1/tri.x", triangle},
      {"\xD0\x9A\xD1\x83\xD0\xB1/tri.b3d", triangle_b3d}}},
    // A name file saved by an older Windows editor, in the ANSI code page (1252 here).
    {"name_in_the_ansi_code_page",
     {{"W\xC3\xBCrfel.x", triangle}},
     "W\xFCrfel\r\n",
     converted("W\xC3\xBCrfel.b3d", "3 verticies\n1 polygons\n"),
     0,
     {{"W\xC3\xBCrfel.x", triangle}, {"W\xC3\xBCrfel.b3d", triangle_b3d}},
     std::nullopt,
     on_windows ? nullptr : "names are bytes on POSIX"},
    {"device_nul", {}, "NUL\n", prompt + "File not found\n", 0, {}},
    {"device_con", {}, "CON\n", prompt + "File not found\n", 0, {}},
    {"device_in_a_folder",
     {{"meshes/", ""}},
     "meshes/aux\n",
     prompt + "File not found\n",
     0,
     {{"meshes/", ""}}},

    {"empty_listing",
     {{"tri.x", ""}, {"tri.b3d", "old"}},
     "tri\n",
     prompt + "Writing out to: tri.b3d\nListing ends early: no vertex count\n",
     1,
     {{"tri.x", ""}, {"tri.b3d", "old"}}},
    {"vertex_lines_missing",
     {{"tri.x", "3;\n0;0;0;,\n"}, {"tri.b3d", "old"}},
     "tri\n",
     prompt + "Writing out to: tri.b3d\n3 verticies\nListing ends early: 1 of 3 vertices\n",
     1,
     {{"tri.x", "3;\n0;0;0;,\n"}, {"tri.b3d", "old"}}},
    {"face_count_missing",
     {{"tri.x", "1;\n0;0;0;,\n\n0;\n}\n"}},
     "tri\n",
     prompt + "Writing out to: tri.b3d\n1 verticies\nListing ends early: no face count\n",
     1,
     {{"tri.x", "1;\n0;0;0;,\n\n0;\n}\n"}}},
    {"face_lines_missing",
     {{"tri.x", "0;\n2;\n3;0,1,2;,\n"}},
     "tri\n",
     prompt +
         "Writing out to: tri.b3d\n0 verticies\n2 polygons\nListing ends early: 1 of 2 faces\n",
     1,
     {{"tri.x", "0;\n2;\n3;0,1,2;,\n"}}},
    {"ctrl_z_ends_the_listing",
     {{"tri.x",
       "0;\n1;\n\x1a"
       "3;0,1,2;,\n"}},
     "tri\n",
     prompt +
         "Writing out to: tri.b3d\n0 verticies\n1 polygons\nListing ends early: 0 of 1 faces\n",
     1,
     {{"tri.x",
       "0;\n1;\n\x1a"
       "3;0,1,2;,\n"}}},

    {"output_is_a_directory",
     {{"tri.x", triangle}, {"tri.b3d/", ""}},
     "tri\n",
     prompt + "Cannot write tri.b3d: " + is_a_directory + "\n",
     1,
     {{"tri.x", triangle}, {"tri.b3d/", ""}}},
    {"output_is_a_fifo",
     {{"tri.x", triangle}, {"tri.b3d|", ""}},
     "tri\n",
     prompt + "Cannot write tri.b3d: Not a regular file\n",
     1,
     {{"tri.x", triangle}, {"tri.b3d|", ""}},
     std::nullopt,
     no_fifos},
    // Written through, as an open would: the links stay links.
    {"output_is_a_link",
     {{"tri.x", triangle}, {"tri.b3d@", "real.b3d"}, {"real.b3d", "old"}},
     "tri\n",
     triangle_run,
     0,
     {{"tri.x", triangle}, {"tri.b3d@", "real.b3d"}, {"real.b3d", triangle_b3d}},
     std::nullopt,
     no_links},
    {"output_is_a_chain_of_relative_links",
     {{"tri.x", triangle},
      {"tri.b3d@", "assets/link.b3d"},
      {"assets/link.b3d@", "real.b3d"},
      {"assets/real.b3d", "old"}},
     "tri\n",
     triangle_run,
     0,
     {{"tri.x", triangle},
      {"tri.b3d@", "assets/link.b3d"},
      {"assets/", ""},
      {"assets/link.b3d@", "real.b3d"},
      {"assets/real.b3d", triangle_b3d}},
     std::nullopt,
     no_links},
    {"output_is_a_dangling_link",
     {{"tri.x", triangle}, {"tri.b3d@", "new.b3d"}},
     "tri\n",
     triangle_run,
     0,
     {{"tri.x", triangle}, {"tri.b3d@", "new.b3d"}, {"new.b3d", triangle_b3d}},
     std::nullopt,
     no_links},
    {"output_is_a_loop_of_links",
     {{"tri.x", triangle}, {"tri.b3d@", "loop.b3d"}, {"loop.b3d@", "tri.b3d"}},
     "tri\n",
     prompt + "Cannot write tri.b3d: Too many levels of symbolic links\n",
     1,
     {{"tri.x", triangle}, {"tri.b3d@", "loop.b3d"}, {"loop.b3d@", "tri.b3d"}},
     std::nullopt,
     no_links},
    // Replaced, it would take the place of what it is read from.
    {"output_is_a_link_to_the_listing",
     {{"tri.x", triangle}, {"tri.b3d@", "tri.x"}},
     "tri\n",
     prompt + "Cannot write tri.b3d: Is the listing being converted\n",
     1,
     {{"tri.x", triangle}, {"tri.b3d@", "tri.x"}},
     std::nullopt,
     no_links},
    {"output_is_a_link_to_standard_output",
     {{"tri.x", triangle}, {"tri.b3d@", "/dev/stdout"}},
     "tri\n",
     prompt + "Cannot write tri.b3d: Not a regular file\n",
     1,
     {{"tri.x", triangle}, {"tri.b3d@", "/dev/stdout"}},
     std::nullopt,
     no_links},
    {"output_name_too_long",
     {{name_252 + ".x", triangle}},
     name_252 + "\n",
     prompt + "Cannot write " + name_252 + ".b3d: " + name_too_long + "\n",
     1,
     {{name_252 + ".x", triangle}}},
    {"file_size_limit",
     {{"tri.x", triangle}, {"tri.b3d", "old"}},
     "tri\n",
     prompt +
         "Writing out to: tri.b3d\n3 verticies\n1 polygons\nCannot write tri.b3d: File too large\n",
     1,
     {{"tri.x", triangle}, {"tri.b3d", "old"}},
     40,
     on_windows ? "Windows has no per-process file-size limit" : nullptr},
};

test_support::run_result run_in(const test_support::scratch_dir& dir, const std::string& input,
                                std::optional<std::uintmax_t> file_size_limit = std::nullopt) {
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = input;
    options.file_size_limit = file_size_limit;
    return test_support::run_program(MESH_CONVERT_EXE, options);
}

class conversion_run : public testing::TestWithParam<run_case> {};

TEST_P(conversion_run, console_exit_status_and_files) {
    const run_case& c = GetParam();
    if (c.skip) GTEST_SKIP() << c.skip;
    test_support::scratch_dir dir;
    dir.lay_out(c.before);
    const auto result = run_in(dir, c.input, c.file_size_limit);
    EXPECT_EQ(result.output, console_text(c.console));
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(dir.contents(), c.after);
}

INSTANTIATE_TEST_SUITE_P(cases, conversion_run, testing::ValuesIn(run_cases),
                         [](const auto& row) { return std::string(row.param.name); });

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

#if !defined(_WIN32)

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
    EXPECT_EQ(result.output, triangle_run);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
}

// A listing fed through a FIFO whose writer keeps its end open, as a
// producer waiting for the mesh does: held open by this test for the whole run.
class fifo_listing {
  public:
    fifo_listing(const test_support::scratch_dir& dir, const std::string& name,
                 const std::string& bytes) {
        const std::string path = (dir.path() / name).string();
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        // Opened for reading too, so that opening does not wait for a reader.
        fd_ = ::open(path.c_str(), O_RDWR);
        if (fd_ < 0 ||
            ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot fill the FIFO");
    }
    ~fifo_listing() { ::close(fd_); }
    fifo_listing(const fifo_listing&) = delete;
    fifo_listing& operator=(const fifo_listing&) = delete;

  private:
    int fd_ = -1;
};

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
// temporary, leaves the old mesh, and ends by the same signal, as callers expect.
TEST_P(interruption, removes_the_temporary_and_ends_by_the_signal) {
    const interruption_case& c = GetParam();
    test_support::scratch_dir dir;
    const fifo_listing listing(dir, "tri.x", "3;\n0.000000;0.000000;0.000000;,\n");
    dir.put("tri.b3d", "old");
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "tri\n";
    options.interrupt = test_support::run_options::interruption{c.after, c.signal};
    options.time_limit = std::chrono::seconds(20);
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(dir.contents(), (files{{"tri.x|", ""}, {"tri.b3d", "old"}}));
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
