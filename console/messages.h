#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>

#include "base/byte_stream.h"
#include "kernels/listing_pass.h"

namespace console {

// Every text the tool writes to the console, formatted here and nowhere
// else, each written as one line but the prompt.
void write_prompt(base::byte_sink& out) noexcept;
void write_name_too_long(base::byte_sink& out) noexcept;
void write_lone_surrogate(base::byte_sink& out) noexcept;
void write_file_not_found(base::byte_sink& out) noexcept;
void write_out_of_memory(base::byte_sink& out) noexcept;
void write_writing_out_to(base::byte_sink& out, std::string_view output) noexcept;
void write_utf16_listing(base::byte_sink& out, std::string_view listing) noexcept;
void write_listing_changed(base::byte_sink& out) noexcept;
void write_parsing_complete(base::byte_sink& out) noexcept;

// "Cannot read <name>: <reason>" and "Cannot write <name>: <reason>", the
// reason in the system's words.
void write_cannot_read(base::byte_sink& out, std::string_view name,
                       std::error_code reason) noexcept;
void write_cannot_write(base::byte_sink& out, std::string_view name,
                        std::error_code reason) noexcept;
// The same where the old output could not be given its old bytes back.
void write_cannot_write_old_damaged(base::byte_sink& out, std::string_view name,
                                    std::error_code reason) noexcept;
// The same where the old mesh and the new one were left under other names.
void write_cannot_write_moved_aside(base::byte_sink& out, std::string_view name,
                                    std::error_code reason, std::string_view old_mesh,
                                    std::string_view new_mesh) noexcept;

// "Listing ends early: ..." for a pass that ended at `outcome`.
void write_listing_ended(base::byte_sink& out, const kernels::pass_outcome& outcome) noexcept;

// Where a console window opened for the tool alone waits before it closes.
inline constexpr std::string_view closing_prompt = "Press Enter to close this window.";

// The pass's counts on the console, as they are written.
class count_report final : public kernels::pass_report {
  public:
    explicit count_report(base::byte_sink& out) noexcept : out_(out) {}
    void vertex_count(mesh::count vertices) noexcept override;
    void face_count(mesh::count faces) noexcept override;

  private:
    base::byte_sink& out_;
};

}  // namespace console
