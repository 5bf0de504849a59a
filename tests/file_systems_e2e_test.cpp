// The output on file systems that are not what a rename or a copy in place
// takes for granted: one that copies every overwrite and is nearly full, one
// that reads back other bytes than a descriptor wrote, one that folds case,
// one whose attributes lag, a system without /proc, and a file under a
// lease. Each is made for the test in a mount namespace of its own, and
// every file left behind is checked.

#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/listing_model.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/triangle.h"

namespace {

namespace fs = std::filesystem;
using files = std::map<std::string, std::string>;
using test_support::prompt;
using test_support::triangle;
using test_support::triangle_b3d;
using test_support::triangle_run;

// Exit status of a script that could not make its file system here.
constexpr int cannot_mount = 125;

struct mounted_run {
    std::string skipped;  // why the file system could not be made, or nothing
    std::string console;
    std::string status;
    files after;  // what `kept` held once the run was over
};

struct mount_layout {
    std::string mount;      // makes the file system at mnt/, or fails
    std::string prepare;    // lays it out
    std::string after_run;  // before what is kept is copied out
    std::string unmount = "umount mnt";
    std::string folder = "mnt";  // where the converter runs
    std::string kept = "mnt";    // what is copied out once it has
    std::string limits;          // shell commands that set the run's own limits
    files seed;                  // laid out beside mnt/ first
    bool as_nobody = false;      // the run drops to nobody, as a colleague's would
};

// In a mount namespace of its own, the converter run on `input` in a file
// system made for it.
mounted_run run_on_mount(const mount_layout& layout, const std::string& input) {
    test_support::scratch_dir dir;
    const test_support::program_for_anyone program;
    const std::string converter = layout.as_nobody
                                      ? "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                            test_support::shell_command(program.path())
                                      : test_support::shell_command(MESH_CONVERT_EXE);
    dir.lay_out(layout.seed);
    const fs::path script = dir.path() / "on_mount.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "mkdir -p mnt after\n"
                             "exec unshare -m sh -c '\n"
                             // Whatever happens, nothing made here outlives the test (a loop
                             // device does not go with the namespace).
                             "clean_up() { "
                          << layout.unmount
                          << "; }\n"
                             "trap \"clean_up 2>/dev/null\" EXIT\n"
                          << layout.mount << " >why.txt 2>&1 || exit 125\n"
                          << layout.prepare << "\n(cd " << layout.folder << " && " << layout.limits
                          << converter << ") >console.txt; echo $? >status.txt\n"
                          << layout.after_run << "\ncp -a " << layout.kept << "/. after/\n'\n";
    fs::permissions(script, fs::perms::owner_all);
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = input;
    const auto outer = test_support::run_program(script, options);
    mounted_run run;
    if (outer.exit_status == cannot_mount) {
        run.skipped = "this file system cannot be made here: " + dir.read("why.txt");
        return run;
    }
    EXPECT_EQ(outer.exit_status, 0) << outer.output;
    run.console = dir.read("console.txt");
    run.status = dir.read("status.txt");
    for (const auto& [name, bytes] : dir.contents()) {
        if (name.starts_with("after/") && name != "after/") run.after[name.substr(6)] = bytes;
    }
    return run;
}

// A listing of `vertices` vertices and one face.
std::string listing_of(int vertices) {
    std::string text = std::to_string(vertices) + ";\n";
    for (int i = 0; i != vertices; ++i)
        text += std::to_string(i % 1000) + ".500000;1.000000;-1.000000;,\n";
    return text + "1;\n3;0,1,2;;\n";
}

std::string counts_of(int vertices) {
    return std::to_string(vertices) + " verticies\n1 polygons\n";
}

struct copy_on_write_case {
    const char* name;
    const char* mount;
    const char* old_output;  // how the old mesh is laid out beside its hard link
    const char* room_left;   // what is freed of a file that filled the disk, or none
    bool converted;
};

void PrintTo(const copy_on_write_case& c, std::ostream* out) {
    *out << c.name;
}

class copy_on_write : public testing::TestWithParam<copy_on_write_case> {};

// Every overwrite there takes new blocks before it lets the old ones go, so
// a copy in place needs room for the whole mesh: where that is not free, the
// run fails before a byte changes, and says only that. A colleague's run,
// in a folder it may not write, holds the mesh in memory for the copy.
TEST_P(copy_on_write, a_nearly_full_disk_fails_before_the_old_mesh_changes) {
    const copy_on_write_case& c = GetParam();
    constexpr int vertices = 60000;  // a mesh of 720 010 bytes
    const std::string old_mesh(1200000, 'o');
    mount_layout layout;
    layout.mount = c.mount;
    layout.prepare = std::string("cp seed/big.x seed/old.b3d mnt/\n") + c.old_output +
                     "\nln mnt/big.b3d mnt/also.b3d; chown 65534:65534 mnt/big.b3d\n" +
                     (*c.room_left ? "cat /dev/zero >mnt/fill 2>/dev/null; sync\n" : "") +
                     c.room_left + "\nsync";
    layout.after_run = "rm -f mnt/fill";
    layout.seed = {{"seed/big.x", listing_of(vertices)}, {"seed/old.b3d", old_mesh}};
    layout.as_nobody = true;
    const auto run = run_on_mount(layout, "big\n");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    const std::string mesh = test_support::model_conversion(listing_of(vertices)).mesh;
    EXPECT_EQ(run.console, prompt + "Writing out to: big.b3d\n" + counts_of(vertices) +
                               (c.converted ? "Parsing complete\n"
                                            : "Cannot write big.b3d: No space left on device\n"));
    EXPECT_EQ(run.status, c.converted ? "0\n" : "1\n");
    files expected{{"big.x", listing_of(vertices)},
                   {"big.b3d", c.converted ? mesh : old_mesh},
                   {"also.b3d", c.converted ? mesh : old_mesh}};
    if (run.after.contains("old.b3d")) expected["old.b3d"] = old_mesh;  // the reflink's source
    EXPECT_EQ(run.after.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        EXPECT_TRUE(run.after.contains(name) && run.after.at(name) == bytes)
            << name << ": " << (run.after.contains(name) ? run.after.at(name).size() : 0)
            << " bytes";
    }
}

constexpr const char* btrfs =
    "truncate -s 128M disk.img && mkfs.btrfs -q disk.img && mount -o loop disk.img mnt";
constexpr const char* xfs =
    "truncate -s 320M disk.img && mkfs.xfs -q -m reflink=1 disk.img && mount -o loop disk.img mnt";

INSTANTIATE_TEST_SUITE_P(
    file_systems, copy_on_write,
    testing::Values(
        copy_on_write_case{"btrfs_600_kib_free", btrfs, "mv mnt/old.b3d mnt/big.b3d",
                           "truncate -s -600K mnt/fill", false},
        copy_on_write_case{"btrfs_nothing_free", btrfs, "mv mnt/old.b3d mnt/big.b3d", ":", false},
        copy_on_write_case{"btrfs_room_for_it", btrfs, "mv mnt/old.b3d mnt/big.b3d", "", true},
        copy_on_write_case{"xfs_reflinked_600_kib_free", xfs,
                           "cp --reflink=always mnt/old.b3d mnt/big.b3d",
                           "truncate -s -600K mnt/fill", false}),
    [](const auto& row) { return std::string(row.param.name); });

// FAT through FUSE returns another file's bytes through the descriptor that
// wrote the temporary: they are told from the mesh, and the mesh is read
// again another way, not copied over the old one.
TEST(fat_through_fuse, the_mesh_read_back_is_the_mesh_written) {
    mount_layout layout;
    layout.mount =
        "command -v fusefat && truncate -s 16M fat.img && mkfs.vfat fat.img && "
        "fusefat -o rw+ fat.img mnt";
    layout.prepare = "cp seed/tri.x mnt/; printf old >mnt/tri.b3d";
    layout.seed = {{"seed/tri.x", triangle}};
    const auto run = run_on_mount(layout, "tri\n");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.console, triangle_run);
    EXPECT_EQ(run.after, (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
}

struct case_folding_case {
    const char* name;
    const char* typed;
    const char* listing;
    files before;  // beside the listing
    files after;   // beside the listing; "mesh" stands for the new mesh
};

void PrintTo(const case_folding_case& c, std::ostream* out) {
    *out << c.name;
}

class case_folding : public testing::TestWithParam<case_folding_case> {};

// exFAT through FUSE folds case and gives each spelling of a name an inode
// of its own. A name typed in other letters finds the old output, which
// keeps its own spelling where that is surely the same file; no other file
// in the folder is ever taken for it, and where the spelling is unsure the
// typed one replaces it.
TEST_P(case_folding, the_old_output_and_no_other_file_takes_the_mesh) {
    const case_folding_case& c = GetParam();
    const std::string listing_name = c.listing;
    mount_layout layout;
    layout.mount =
        "command -v mount.exfat-fuse && truncate -s 16M exfat.img && mkfs.exfat exfat.img && "
        "losetup -f --show exfat.img >device && mount.exfat-fuse $(cat device) mnt";
    layout.prepare = "cp -a seed/. mnt/";
    layout.unmount = "umount mnt; losetup -d $(cat device)";
    layout.seed = {{"seed/" + listing_name, triangle}};
    for (const auto& [name, bytes] : c.before)
        layout.seed["seed/" + name] = bytes;
    const auto run = run_on_mount(layout, std::string(c.typed) + "\n");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.console, prompt + "Writing out to: " + c.typed +
                               ".b3d\n3 verticies\n1 polygons\nParsing complete\n");
    EXPECT_EQ(run.status, "0\n");
    files expected{{listing_name, triangle}};
    for (const auto& [name, bytes] : c.after)
        expected[name] = bytes == "mesh" ? triangle_b3d : bytes;
    EXPECT_EQ(run.after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    exfat, case_folding,
    testing::Values(case_folding_case{"ascii_letters",
                                      "Würfel",
                                      "würfel.x",
                                      {{"würfel.b3d", "old"}},
                                      {{"würfel.b3d", "mesh"}}},
                    case_folding_case{"a_longer_name_beside",
                                      "würfel",
                                      "würfel.x",
                                      {{"Würfel.b3d", "old"}, {"Würfel.b3d.old", "other"}},
                                      {{"Würfel.b3d", "mesh"}, {"Würfel.b3d.old", "other"}}},
                    case_folding_case{"another_letter_beside",
                                      "würfel",
                                      "würfel.x",
                                      {{"Wärfel.b3d", "old"}, {"Würfel.b3d", "old"}},
                                      {{"Wärfel.b3d", "old"}, {"Würfel.b3d", "mesh"}}},
                    case_folding_case{"a_name_of_as_many_bytes_beside",
                                      "cube1",
                                      "cube1.x",
                                      {{"cubè.b3d", "other"}, {"CUBE1.b3d", "old"}},
                                      {{"cubè.b3d", "other"}, {"CUBE1.b3d", "mesh"}}},
                    case_folding_case{"latin_capitals",
                                      "WÜRFEL",
                                      "würfel.x",
                                      {{"würfel.b3d", "old"}},
                                      {{"würfel.b3d", "mesh"}}},
                    // A final sigma folds by rules the tool does not keep.
                    case_folding_case{"greek_unsure_keeps_the_typed_name",
                                      "ΚΎΒΟΣ",
                                      "κύβος.x",
                                      {{"κύβος.b3d", "old"}},
                                      {{"ΚΎΒΟΣ.b3d", "mesh"}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Through FUSE a link made a moment before the run may not show yet in the
// file's cached attributes: the links are counted afresh, and every name
// gets the new mesh.
TEST(lagging_attributes, a_link_made_a_moment_before_gets_the_new_mesh) {
    mount_layout layout;
    layout.mount = "command -v bindfs && mkdir -p source && bindfs source mnt";
    layout.prepare =
        "cp seed/tri.x source/; printf old >source/tri.b3d; stat mnt/tri.b3d >/dev/null; "
        "ln source/tri.b3d source/also.b3d";
    layout.kept = "source";
    layout.seed = {{"seed/tri.x", triangle}};
    const auto run = run_on_mount(layout, "tri\n");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.console, triangle_run);
    EXPECT_EQ(run.after,
              (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}, {"also.b3d", triangle_b3d}}));
}

struct no_proc_case {
    const char* name;
    const char* prepare;
    files after;
};

void PrintTo(const no_proc_case& c, std::ostream* out) {
    *out << c.name;
}

class no_proc : public testing::TestWithParam<no_proc_case> {};

// A chroot or a build sandbox without /proc: every road still works.
TEST_P(no_proc, every_road_works_where_an_open_works) {
    const no_proc_case& c = GetParam();
#if defined(MESH_CONVERT_SANITIZED)
    GTEST_SKIP() << "the sanitizers' runtime reads /proc before the run starts";
#endif
    if (test_support::under_emulation()) GTEST_SKIP() << "the emulator reads /proc itself";
    mount_layout layout;
    layout.mount = "mount -t tmpfs none /proc";
    layout.prepare = c.prepare;
    layout.unmount = ":";
    layout.folder = layout.kept = "work";
    layout.seed = {{"work/tri.x", triangle}};
    const auto run = run_on_mount(layout, "tri\n");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.console, triangle_run);
    EXPECT_EQ(run.after, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    roads, no_proc,
    testing::Values(
        no_proc_case{"new_output", ":", {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}},
        no_proc_case{"old_output_renamed_over",
                     "printf old >work/tri.b3d",
                     {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}},
        no_proc_case{"old_output_copied_in_place",
                     "printf old >work/tri.b3d; ln work/tri.b3d work/also.b3d",
                     {{"tri.x", triangle}, {"tri.b3d", triangle_b3d}, {"also.b3d", triangle_b3d}}}),
    [](const auto& row) { return std::string(row.param.name); });

// The copy in place under every stack limit from 16 KiB, with /proc and
// without it (where the temporary has a name): from 64 KiB on the run
// converts, and a run that its stack ends anywhere below leaves the old mesh
// and nothing else behind.
TEST(small_stack, the_copy_in_place_converts_or_leaves_the_old_mesh) {
#if defined(MESH_CONVERT_SANITIZED)
    GTEST_SKIP() << "the sanitizers' runtime needs a larger stack of its own";
#endif
    if (test_support::under_emulation()) GTEST_SKIP() << "the emulator keeps a stack of its own";
    for (const bool proc : {true, false}) {
        for (int kib = 16; kib <= 128; kib += 8) {
            SCOPED_TRACE(std::to_string(kib) + " KiB of stack" + (proc ? "" : ", no /proc"));
            mount_layout layout;
            layout.mount = proc ? ":" : "mount -t tmpfs none /proc";
            layout.unmount = ":";
            layout.prepare = "printf old >work/tri.b3d; ln work/tri.b3d work/also.b3d";
            layout.limits = "ulimit -s " + std::to_string(kib) + " && ";
            layout.folder = layout.kept = "work";
            layout.seed = {{"work/tri.x", triangle}};
            const auto run = run_on_mount(layout, "tri\n");
            if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
            const bool converted = run.status == "0\n";
            if (kib >= 64) {
                EXPECT_TRUE(converted) << run.status;
                EXPECT_EQ(run.console, triangle_run);
            }
            const std::string mesh = converted ? triangle_b3d : "old";
            EXPECT_EQ(run.after,
                      (files{{"tri.x", triangle}, {"tri.b3d", mesh}, {"also.b3d", mesh}}));
        }
    }
}

// A lease on the old output, as a file server holds for a client: broken by
// the run's open, given back when the holder hears of it.
std::atomic<int> leased_file{-1};
std::atomic<bool> give_back{true};

extern "C" void on_lease_break(int) {
    if (give_back.load()) ::fcntl(leased_file.load(), F_SETLEASE, F_UNLCK);
}

struct lease_case {
    const char* name;
    bool given_back;
};

void PrintTo(const lease_case& c, std::ostream* out) {
    *out << c.name;
}

class leased_output : public testing::TestWithParam<lease_case> {};

// The run's open waits for the lease as an open would, bounded as a lock's
// wait is: a lease given back lets it convert, one held for good fails it
// with the old mesh untouched.
TEST_P(leased_output, waits_for_the_lease_as_an_open_would) {
    const lease_case& c = GetParam();
    test_support::scratch_dir dir;
    dir.put("tri.x", triangle);
    dir.put("tri.b3d", "old");
    const int fd = ::open((dir.path() / "tri.b3d").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = on_lease_break;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGIO, &action, &before);
    leased_file = fd;
    give_back = c.given_back;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        ::close(fd);
        ::sigaction(SIGIO, &before, nullptr);
        GTEST_SKIP() << "this system grants no leases here";
    }
    test_support::run_options options;
    options.working_dir = dir.path();
    options.input = "tri\n";
    const auto result = test_support::run_program(MESH_CONVERT_EXE, options);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    ::sigaction(SIGIO, &before, nullptr);
    if (c.given_back) {
        EXPECT_EQ(result.output, triangle_run);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", triangle_b3d}}));
    } else {
        EXPECT_EQ(result.output,
                  prompt + "Cannot write tri.b3d: Resource temporarily unavailable\n");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(dir.contents(), (files{{"tri.x", triangle}, {"tri.b3d", "old"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(leases, leased_output,
                         testing::Values(lease_case{"given_back_when_broken", true},
                                         lease_case{"held_for_good", false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

#endif
