// How the listing is found: the name in each of its readings, UTF-16 told
// with or without its mark, and a listing that is there but cannot be
// opened reported as the system's failure, never as "File not found".

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "tests/support/e2e.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/triangle.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using files = std::map<std::string, std::string>;
using test_support::console_text;
using test_support::converted;
using test_support::prompt;
using test_support::triangle;
using test_support::triangle_b3d;

// `text` (ASCII) as UTF-16, with or without the mark an editor puts first.
std::string utf16(std::string_view text, bool little_endian, bool marked) {
    std::string bytes;
    if (marked) bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : text) {
        if (!little_endian) bytes += '\0';
        bytes += c;
        if (little_endian) bytes += '\0';
    }
    return bytes;
}

test_support::run_result run_in(const fs::path& dir, const std::string& input, int runs = 1) {
    test_support::run_options options;
    options.working_dir = dir;
    options.input = input;
    options.runs = runs;
    return test_support::run_program(MESH_CONVERT_EXE, options);
}

struct name_file_case {
    const char* name;
    bool little_endian;
    bool marked;
};

void PrintTo(const name_file_case& c, std::ostream* out) {
    *out << c.name;
}

class utf16_name_file : public testing::TestWithParam<name_file_case> {};

// PowerShell 5.1's `'cube','tri' > names.txt`, shared by two runs: the
// second starts past the mark, and its NULs still tell it UTF-16.
TEST_P(utf16_name_file, shared_by_two_runs_converts_both) {
    const name_file_case& c = GetParam();
    test_support::scratch_dir dir;
    dir.put("cube.x", triangle);
    dir.put("tri.x", triangle);
    const auto result = run_in(dir.path(), utf16("cube\r\ntri\r\n", c.little_endian, c.marked), 2);
    EXPECT_EQ(result.output, console_text(converted("cube.b3d", "3 verticies\n1 polygons\n") +
                                          converted("tri.b3d", "3 verticies\n1 polygons\n")));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"cube.x", triangle},
                                     {"tri.x", triangle},
                                     {"cube.b3d", triangle_b3d},
                                     {"tri.b3d", triangle_b3d}}));
}

INSTANTIATE_TEST_SUITE_P(forms, utf16_name_file,
                         testing::Values(name_file_case{"little_endian_with_its_mark", true, true},
                                         name_file_case{"little_endian_without_a_mark", true,
                                                        false},
                                         name_file_case{"big_endian_with_its_mark", false, true},
                                         name_file_case{"big_endian_without_a_mark", false, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A UTF-16 listing without its mark is told by its NULs, and refused whole
// before anything is written.
TEST(utf16_listing, without_a_mark_is_refused_as_utf16) {
    for (const bool little_endian : {true, false}) {
        SCOPED_TRACE(little_endian ? "little-endian" : "big-endian");
        test_support::scratch_dir dir;
        const std::string listing = utf16(triangle, little_endian, false);
        dir.put("tri.x", listing);
        dir.put("tri.b3d", "old");
        const auto result = run_in(dir.path(), "tri\n");
        EXPECT_EQ(result.output,
                  console_text(prompt + "Writing out to: tri.b3d\n"
                                        "tri.x is UTF-16 text: save it as UTF-8 or ANSI\n"));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(dir.contents(), (files{{"tri.x", listing}, {"tri.b3d", "old"}}));
    }
}

#if defined(_WIN32)

// PowerShell 5.1's `'cube','Škoda','Куб','Κύβος','立方体','tri' > names.txt`, the
// runs sharing it as standard input: each later run starts past the mark,
// and the file's own first bytes tell it UTF-16 in every script, where a
// letter from U+0100 up has no NUL to be told by and К holds Ctrl-Z's byte.
TEST(utf16_name_file_on_disk, shared_by_runs_gives_each_its_own_line_in_every_script) {
    const std::pair<std::string, std::u16string> names[] = {
        {"cube", u"cube"},
        {"\xC5\xA0koda", u"\u0160koda"},
        {"\xD0\x9A\xD1\x83\xD0\xB1", u"\u041A\u0443\u0431"},
        {"\xCE\x9A\xCF\x8D\xCE\xB2\xCE\xBF\xCF\x82", u"\u039A\u03CD\u03B2\u03BF\u03C2"},
        {"\xE7\xAB\x8B\xE6\x96\xB9\xE4\xBD\x93", u"\u7ACB\u65B9\u4F53"},
        {"tri", u"tri"}};
    test_support::scratch_dir dir;
    std::u16string units = u"\uFEFF";
    std::string console;
    files expected;
    for (const auto& [name, typed] : names) {
        units += typed + u"\r\n";
        dir.put(name + ".x", triangle);
        console += converted(name + ".b3d", "3 verticies\n1 polygons\n");
        expected[name + ".x"] = triangle;
        expected[name + ".b3d"] = triangle_b3d;
    }
    std::string bytes;
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    const test_support::scratch_dir input;
    input.put("names.txt", bytes);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input_path = input.path() / "names.txt";
    options.runs = static_cast<int>(std::size(names));
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.output, console_text(console));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), expected);
}

// The device namespace's form of a disk path names a file on the disk; only
// a device itself is no listing.
TEST(device_namespace, a_disk_path_in_it_names_the_file) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    const std::string base = "\\\\.\\" + fs::absolute(dir.path()).string() + "\\tri";
    auto result = run_in(dir.path(), base + "\n");
    EXPECT_EQ(result.output, console_text(converted(base + ".b3d", "3 verticies\n1 polygons\n")));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
    result = run_in(dir.path(), "\\\\.\\COM1\n");
    EXPECT_EQ(result.output, console_text(prompt + "File not found\n"));
}

#endif

#if !defined(_WIN32)

// No descriptor left to open a listing that is there: the system failed,
// and a batch that checks the exit status must hear of it.
TEST(listing_open, with_no_descriptor_left_is_a_failure_not_a_missing_file) {
#if defined(MESH_CONVERT_SANITIZED)
    GTEST_SKIP() << "a sanitized run loads libraries and opens files of its own before it starts";
#endif
    if (test_support::under_emulation())
        GTEST_SKIP() << "the emulator's own descriptors count against the limit";
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "tri\n";
    options.open_files_limit = 3;
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    EXPECT_EQ(result.output, prompt + "Cannot read tri.x: Too many open files\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}}));
}

#else

// An exporter that holds the listing it has just saved, sharing nothing.
class exporter {
  public:
    explicit exporter(const fs::path& path)
        : file_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~exporter() { let_go(); }
    bool holds() const { return file_ != INVALID_HANDLE_VALUE; }
    void let_go() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

  private:
    HANDLE file_;
};

// Held for longer than the run waits: the listing is there, and the run
// says what the system said rather than "File not found".
TEST(held_listing, for_longer_than_the_wait_is_a_failure_not_a_missing_file) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    exporter saving(dir.path() / "tri.x");
    ASSERT_TRUE(saving.holds());
    const auto result = run_in(dir.path(), "tri\n");
    saving.let_go();
    EXPECT_EQ(result.output,
              console_text(prompt + "Cannot read tri.x: " +
                           test_support::system_words(ERROR_SHARING_VIOLATION) + "\n"));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}}));
}

TEST(held_listing, for_a_moment_is_waited_for) {
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    exporter saving(dir.path() / "tri.x");
    ASSERT_TRUE(saving.holds());
    std::thread let_go([&] {
        Sleep(300);
        saving.let_go();
    });
    const auto result = run_in(dir.path(), "tri\n");
    let_go.join();
    EXPECT_EQ(result.output, console_text(test_support::triangle_run));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
}

// `echo Fuß–Teil|` at code page 1252 writes bytes that happen to be valid
// UTF-8 (DF 96 is one character there): that reading names no listing, and
// the code page's does.
TEST(code_page_name, whose_bytes_are_valid_utf8_is_read_in_the_code_page_too) {
    test_support::scratch_dir dir;
    const std::string utf8_name = "Fu\xC3\x9F\xE2\x80\x93Teil";
    dir.put(utf8_name + ".x", triangle);
    const auto result = run_in(dir.path(), "Fu\xDF\x96Teil\r\n");
    EXPECT_EQ(result.output,
              console_text(converted(utf8_name + ".b3d", "3 verticies\n1 polygons\n")));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.contents(),
              (files{{utf8_name + ".x", triangle}, {utf8_name + ".b3d", triangle_b3d}}));
}

#endif

}  // namespace
