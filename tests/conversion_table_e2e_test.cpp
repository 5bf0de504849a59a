// The conversion as a table: each row lays out a scratch directory, runs the
// real executable there with the row's standard input, and checks the
// console bytes, the exit status and every file left behind.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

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
using test_support::run_in;
using test_support::system_words;
using test_support::triangle;
using test_support::triangle_b3d;
using test_support::triangle_crlf;
using test_support::triangle_run;

// PowerShell 5.1's `>` writes UTF-16 with a byte-order mark.
const std::string utf16_triangle = [] {
    // These two bytes are the little-endian mark, so every pair that follows must have its low
    // byte first. The finished text is both the listing laid out and the file expected afterwards
    // in utf16_listing_is_refused.
    std::string text = "\xFF\xFE";
    // Each byte becomes one 16-bit unit with a zero high byte, so CR LF turns into 0D 00 0A 00 and
    // n bytes of listing give 2 + 2n bytes. This widening is right only while the listing is plain
    // ASCII; a multi-byte UTF-8 character in it would come out as several wrong characters.
    for (const char c : triangle_crlf) {
        text += c;
        // Appended as a char on purpose: the string literal "\0" would count as an empty C string
        // and add nothing.
        text += '\0';
    }
    return text;
}();

// Null lets a row run; a text skips it and is shown as the reason. Rows that lay out a "name|"
// entry pass this as their last field.
const char* const no_fifos = on_windows ? "Windows has no FIFOs in its folders" : nullptr;
// The same switch for rows whose layout holds a "name@" entry, which have to create symbolic links
// before the run can start.
const char* const no_links =
    on_windows ? "links on Windows need a privilege that the suite cannot count on" : nullptr;

// Windows says of a folder what it says of any file it may not open for writing.
const std::string is_a_directory =
    on_windows ? system_words(5 /* ERROR_ACCESS_DENIED */) : "Is a directory";
// Expected after "Cannot write ...: " in output_name_too_long. On Windows the words are asked of
// the system instead of being spelled out here; elsewhere the fixed English text is compared.
const std::string name_too_long =
    on_windows ? system_words(206 /* ERROR_FILENAME_EXCED_RANGE */) : "File name too long";

// One row of the table. Rows are filled in by position, so a field added or moved here shifts the
// meaning of every row. The last two fields have defaults and most rows leave them out, but a row
// that gives a skip reason must first write std::nullopt for the size limit.
struct run_case {
    // Ends up as the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores only, or GoogleTest rejects it.
    const char* name;
    // The mark at the end of a key tells the kind: a link's value is its target, while folders and
    // FIFOs have an empty value. Parent folders need no entry, since "meshes/tri.x" alone is
    // enough to get meshes/ made.
    files before;  // as scratch_dir::contents() shows them: "dir/", "link@", "fifo|"
    // Each row spells out its own line end, or none. Input with zero bytes in it must be built
    // with an explicit length, as the UTF-16 names are with 12, or the string would stop at the
    // first zero.
    std::string input;
    // The whole output, starting with the prompt, not just a part to look for.
    std::string console;  // with "\n" line ends
    // A listing that is not found still ends with 0; refused names, broken listings and outputs
    // that cannot be written end with 1.
    int exit_status;
    // The complete folder, including the untouched listing and, unlike in before, each parent
    // folder: a row that lays out only "meshes/tri.x" must expect "meshes/" here too.
    files after;
    // No value means no limit. Only the file_size_limit row sets it.
    std::optional<std::uintmax_t> file_size_limit = std::nullopt;
    // Null runs the row. The condition goes either way: the backslash row runs only on Windows,
    // the FIFO row only elsewhere.
    const char* skip = nullptr;  // why the row cannot mean the same here
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// run_case. Without it a failure would dump the raw bytes of the struct, pointers included.
void PrintTo(const run_case& c, std::ostream* out) {
    *out << c.name;
}

// With ".b3d" this makes 251 + 4 = 255 characters, the usual limit for a single file name.
const std::string name_251(251, 'n');
// One more: ".x" gives 254 and can still be laid out and read, but ".b3d" gives 256 and cannot be
// created. As 252 is within the tool's own limit of 254, the failure has to come from the system
// when the output is opened.
const std::string name_252(252, 'n');
// Names of 254 and 255 characters need a directory part: no single name in
// a folder may be that long with its extension.
const std::string name_254 = "sub/" + std::string(250, 'n');
// 4 + 250 + 1 = 255 characters, one over the tool's limit. Its last part is 251 long and fits with
// either extension, so only the tool's own check can refuse it. The first 254 characters are
// exactly name_254, whose listing lies beside it in that row.
const std::string name_255 = name_254 + "2";
// Also expected on POSIX for 254 characters followed by CR CR LF: one CR goes with the line end,
// the other counts as character 255.
const std::string too_long = "Name longer than the 254 characters this tool takes\n";

// Built before main from the strings above, which must stay defined earlier in this file to be
// ready in time. Several rows add a decoy: beside "  tri.x" lies a tri.x holding only "3;", so a
// run that trimmed the blanks would fail on a short listing instead of passing unnoticed. Likewise
// "old" in tri.b3d shows whether a failed run touched the output. Literals are split after some
// hex escapes because a following digit or letter a to f would be read as part of the escape, as
// in "\x1a" "3".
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
     prompt + "Cannot write tri.b3d: It is the listing being converted\n",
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

// Holds no state: whatever a row needs is made inside the test body, so rows cannot affect each
// other and may run in any order.
class conversion_run : public testing::TestWithParam<run_case> {};

// Lays out the row's folder, runs the converter in it once, then compares the three results with
// the row.
TEST_P(conversion_run, console_exit_status_and_files) {
    const run_case& c = GetParam();
    // Must come before the layout, which would itself have to create the links or FIFOs that the
    // platform lacks. GTEST_SKIP returns from the test at once.
    if (c.skip) GTEST_SKIP() << c.skip;
    test_support::scratch_dir dir;
    dir.lay_out(c.before);
    // For the limit of 40 to mean anything, the triangle's mesh has to be longer than that; the
    // row expects both counts on the console first, so the failure belongs to the writing and not
    // to the parsing.
    const auto result = run_in(dir, c.input, c.file_size_limit);
    // The expected text is adapted to the platform's line ends, not the output, so a wrong line
    // end in the real bytes still shows. These checks are EXPECT, not ASSERT, so that one failing
    // row reports console, status and files together.
    EXPECT_EQ(result.output, console_text(c.console));
    EXPECT_EQ(result.exit_status, c.exit_status);
    // Equality of whole maps: a stray temporary, a missing file, a link turned into a plain file
    // or a changed listing each fail the row.
    EXPECT_EQ(dir.contents(), c.after);
}

// The last argument names each test after its row instead of its index, as in
// cases/conversion_run.console_exit_status_and_files/empty_name, so a filter keeps its meaning
// when rows are inserted or moved.
INSTANTIATE_TEST_SUITE_P(cases, conversion_run, testing::ValuesIn(run_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
