/*
 * Checks the Windows rules for device names, device paths, extended-length paths and holding a
 * console window open. Paths are given as UTF-16 literals and the console's state as plain
 * arguments, so the tests themselves open no device or window. The two extended-length tests share
 * one case type and convert in opposite directions.
 */
#include "text/windows_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "text/utf.h"

namespace {

TEST(windows_rules, device_names_in_any_case_folder_and_extension) {
    // Only the last component counts, up to its dot and without spaces before that dot: `CON .x`
    // is still CON.
    const std::u16string devices[] = {u"NUL",      u"con",  u"meshes/aux",    u"PRN.x",
                                      u"Com1.b3d", u"lpt9", u"a\\b\\nul.b3d", u"CON .x"};
    for (const auto& name : devices)
        EXPECT_TRUE(text::is_device_name(name)) << std::string(name.begin(), name.end());
    // Near misses: a device name as folder or extension, a longer word that begins with one, and a
    // port with no digit, with 0 or with two digits.
    const std::u16string files[] = {u"cube",     u"console",     u"com10", u"com0",
                                    u"nul/cube", u"auxiliary.x", u"lpt",   u"x.con"};
    for (const auto& name : files)
        EXPECT_FALSE(text::is_device_name(name)) << std::string(name.begin(), name.end());
}

// In the device namespace a device is refused, and a file on a disk is a file.
TEST(windows_rules, device_paths_name_a_device_and_not_a_file_on_one) {
    // A drive with nothing after it, with or without the closing backslash, is the volume itself;
    // a further component makes it a file.
    const std::u16string devices[] = {u"\\\\.\\COM1", u"\\\\.\\PhysicalDrive0", u"\\\\.\\C:",
                                      u"\\\\.\\C:\\", u"\\\\.\\"};
    for (const auto& path : devices)
        EXPECT_TRUE(text::is_device_path(path)) << std::string(path.begin(), path.end());
    const std::u16string files[] = {u"\\\\.\\C:\\folder\\cube.x", u"\\\\.\\Volume{1}\\cube.x",
                                    u"C:\\cube.x", u"\\\\?\\C:\\cube.x",
                                    u"\\\\server\\share\\cube.x"};
    for (const auto& path : files)
        EXPECT_FALSE(text::is_device_path(path)) << std::string(path.begin(), path.end());
}

// Two spellings of one path; they are equal where the conversion under test must leave the path
// alone.
struct path_case {
    const char* name;
    std::u16string full;
    std::u16string extended;
};

TEST(windows_rules, extended_length_paths) {
    // A share's two leading backslashes give way to the prefix with UNC, while a drive path is
    // only prefixed. The longest case grows from 310 units to 314, within the 400 of `out`.
    const path_case cases[] = {
        {"drive", u"C:\\meshes\\cube.x", u"\\\\?\\C:\\meshes\\cube.x"},
        {"share", u"\\\\server\\share\\cube.x", u"\\\\?\\UNC\\server\\share\\cube.x"},
        {"already_extended", u"\\\\?\\C:\\cube.x", u"\\\\?\\C:\\cube.x"},
        {"device_namespace", u"\\\\.\\COM1", u"\\\\.\\COM1"},
        {"past_260", u"C:\\" + std::u16string(300, u'd') + u"\\cube.x",
         u"\\\\?\\C:\\" + std::u16string(300, u'd') + u"\\cube.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t out[400];
        const std::size_t size = text::extended_length_path(c.full, out, 400);
        // This must stop the test on failure, since no_room would otherwise serve as the string's
        // length below.
        ASSERT_NE(size, text::no_room);
        EXPECT_EQ(std::u16string(out, size), c.extended);
    }
    char16_t small[8];
    // The path alone is 9 units, 13 with its prefix, against room for 8.
    EXPECT_EQ(text::extended_length_path(u"C:\\cube.x", small, 8), text::no_room);
}

TEST(windows_rules, paths_are_shown_without_the_extended_length_prefix) {
    const path_case cases[] = {
        {"drive", u"C:\\meshes\\cube.b3d", u"\\\\?\\C:\\meshes\\cube.b3d"},
        {"share", u"\\\\server\\share\\cube.b3d", u"\\\\?\\UNC\\server\\share\\cube.b3d"},
        {"plain", u"C:\\cube.b3d", u"C:\\cube.b3d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t buffer[64];
        EXPECT_EQ(std::u16string(text::shown_path(c.extended, buffer, 64)), c.full);
    }
}

// Only a window that the tool alone uses, with the user typing into it,
// waits for Enter: from a console, a script or with redirection, nothing changes.
TEST(windows_rules, holds_only_a_window_of_its_own) {
    // The next three calls each change one argument of this one, which shows that every condition
    // is needed by itself.
    EXPECT_TRUE(text::holds_window_open(1, true, true));
    EXPECT_FALSE(text::holds_window_open(2, true, true));    // started from cmd or PowerShell
    EXPECT_FALSE(text::holds_window_open(1, false, true));   // input redirected
    EXPECT_FALSE(text::holds_window_open(1, true, false));   // a terminal's console (Wine)
    EXPECT_FALSE(text::holds_window_open(0, false, false));  // no console at all
}

}  // namespace
