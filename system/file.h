#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/byte_stream.h"
#include "system/mesh_in_memory.h"
#include "system/output_calls.h"
#include "system/read_back.h"
#include "system/replacement.h"

namespace platform {

#if defined(_WIN32)
using native_file = void*;  // a HANDLE
#else
using native_file = int;  // a file descriptor
#endif

// A file opened for reading its raw bytes; the text rules are applied above.
class input_file final : public base::byte_source {
  public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file() { close(); }

    // Fails for anything that cannot be read as a file, a directory included.
    std::error_code open(std::string_view path) noexcept;
    read_result read(char* into, std::size_t capacity) noexcept override;
    void close() noexcept;

    native_file handle() const noexcept { return file_; }

    // Whether the file on disk is still as it was when it was opened, so
    // that the mesh is made of one listing: an exporter that saves while the
    // run reads would otherwise mix the start of the old listing with the
    // rest of the new one. A FIFO, which is no file on disk, counts as
    // unchanged.
    bool unchanged() const noexcept;

    // Where the typed name reached the listing only through the listing's
    // short (8.3) name (Windows), the base name that the long name gives, in
    // the folder as typed. The output is named from this base, since the
    // short name with ".b3d" may be another mesh's. Empty otherwise.
    std::string_view long_base() const noexcept { return {long_base_, long_base_size_}; }

    // What tells one state of a file from another: the size and the times
    // that the system sets on each change.
    struct version {
        bool known = false;
        std::uint64_t size = 0;
        std::int64_t stamps[4] = {};
        bool operator==(const version&) const = default;
    };

  private:
    native_file file_{};
    bool open_ = false;
    version opened_;
    char long_base_[2048];
    std::size_t long_base_size_ = 0;
};

// Whether a failed open of a file to read says only that there is no file
// there that this user may read (none, a folder on the way or at the end, no
// permission, a device, a name too long, a loop of links), rather than that
// the system failed to open one (no descriptor or memory left, an I/O error,
// a file another program holds).
bool means_not_found(std::error_code failure) noexcept;

// A file that replaces `target` only once it is complete. The system opens
// the target (or judges its creation) as it would for an open for writing,
// so that whatever such an open refuses is refused here too. The bytes go to
// a temporary beside the target (to memory where none can be made), and
// commit() puts them in the target's place by the road that replacement.h
// chooses. Until then the target is untouched, and a file that is never
// committed is removed again, also on an interruption (prepare_file_io()).
class output_file final : public base::byte_sink {
  public:
    output_file() noexcept;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // Refuses a target that is `source` itself.
    std::error_code create(std::string_view target, const input_file& source) noexcept;
    std::error_code write(const char* bytes, std::size_t size) noexcept override;

    // Makes the bytes durable and puts them in the target's place. Where the
    // commit fails, the old target is as it was, unless old_damaged() says
    // otherwise.
    std::error_code commit() noexcept;

    // After a failed commit: the old target was changed, and could not be
    // given its old bytes back.
    bool old_damaged() const noexcept { return old_damaged_; }

    // After a failed commit that left the old mesh and the new one under
    // names of their own (Windows, where neither could be moved back): both
    // names, in UTF-8 and whole, valid while this file lives. False otherwise.
    bool moved_aside(std::string_view& old_name, std::string_view& new_name) const noexcept;

  private:
    void discard() noexcept;

    output_state_ptr state_;  // the system's state of the old output and the temporary
    output_findings findings_;
    bool temporary_ = false;  // the mesh goes to the temporary, else to memory_
    mesh_checksum written_;   // the mesh's sum, where an old output may take it in place
    mesh_in_memory memory_;
    std::uint64_t size_ = 0;
    bool old_damaged_ = false;
};

// Call once at start. A write that runs into a file-size limit then fails
// with an error that the run can clean up after, instead of ending the
// process; an interruption (Ctrl-C, a closed terminal, a request to end)
// removes the temporary before the process ends as it would have.
void prepare_file_io() noexcept;

}  // namespace platform
