#pragma once

// One system's calls on an output: the old file and the temporary beside
// it. output_file (output_file.cpp) makes these calls in one order for every
// system, chooses the road from what they found (replacement.h), and makes
// every look again. The calls only gather what the system shows and act on
// the files. rename_into_place() takes the system's own way to a name (a
// link of an unnamed file or a rename on POSIX, ReplaceFileW on Windows),
// and its put_outcome says whether the copy in place must follow.

#include <cstddef>
#include <memory>
#include <string_view>
#include <system_error>

#include "system/copy_in_place.h"
#include "system/replacement.h"

namespace platform {

class input_file;

// The names, handles and states of the two files, defined by each system.
struct output_state;

// Made with `new (std::nothrow)`: nullptr without memory.
output_state* make_output_state() noexcept;
// Removes whatever the run made and did not keep, closes the handles and
// frees the state.
void drop_output_state(output_state* state) noexcept;

struct output_state_free {
    void operator()(output_state* state) const noexcept { drop_output_state(state); }
};
using output_state_ptr = std::unique_ptr<output_state, output_state_free>;

// Opens the old output as an open that creates or truncates the file would
// judge it, without truncating anything, and tells what the system shows of
// the file. Where there is no old output, finds the folder a new one goes
// to. `replaced` says that another run's rename replaced the file during
// the look, so that the look must be made again; on the final look, only a
// file that changed between the two judging opens counts as replaced.
std::error_code open_old_output(output_state& state, std::string_view target,
                                output_findings& findings, bool final_look,
                                bool& replaced) noexcept;

// Whether the old output is open, for a copy in place; a rename closes it.
bool old_output_open(const output_state& state) noexcept;

// Whether the old output is the listing itself, under another name.
bool old_output_is(const output_state& state, const input_file& listing) noexcept;

// Whether the old output is this run's standard output (`> cube.b3d`),
// where the messages would be written into the mesh.
bool old_output_is_standard_output(const output_state& state) noexcept;

// Makes the temporary beside the output where one can be made (`made`).
// Fails only where a new output could not be made at all.
std::error_code make_temporary(output_state& state, output_findings& findings, bool& made) noexcept;

std::error_code write_temporary(output_state& state, const char* bytes, std::size_t size) noexcept;

// Gives the complete temporary whatever the old output has that it may
// take; findings.everything_kept says whether it took everything.
std::error_code complete_temporary(output_state& state, output_findings& findings) noexcept;

enum class put_outcome {
    done,          // the mesh stands at the output's name (the sync may still have failed)
    failed,        // nothing changed at the name; the failure stands
    moved_aside,   // the old and the new mesh stand under other names (moved_aside_names)
    copy_instead,  // nothing changed; the temporary is ready to copy from, the old
                   // output to copy into once it is open again (old_output_open())
};

// Puts the complete temporary at the output's name by a rename.
put_outcome rename_into_place(output_state& state, const output_findings& findings,
                              std::error_code& failure) noexcept;

positioned_reader& temporary_reader(output_state& state) noexcept;
void remove_temporary(output_state& state) noexcept;

file_in_place& old_in_place(output_state& state) noexcept;

// Opens whatever now stands at the output's name for a copy in place: after
// another run's rename put the old file aside, or after a failed rename
// closed it. `replaced` is as for open_old_output().
std::error_code reopen_old_output(output_state& state, bool& replaced) noexcept;

// Says that the old output now holds the new mesh, so that what the run
// made for it stays.
void keep_old_output(output_state& state) noexcept;

bool moved_aside_names(output_state& state, std::string_view& old_name,
                       std::string_view& new_name) noexcept;

}  // namespace platform
