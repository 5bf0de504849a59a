#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>

#include "base/byte_stream.h"
#include "kernels/listing_pass.h"

namespace app {

// Every text the tool writes to the console, formatted here and nowhere
// else, each written as one line but the prompt.
void write_prompt(platform::byte_sink& out) noexcept;
void write_name_too_long(platform::byte_sink& out) noexcept;
void write_lone_surrogate(platform::byte_sink& out) noexcept;
void write_file_not_found(platform::byte_sink& out) noexcept;
void write_out_of_memory(platform::byte_sink& out) noexcept;
void write_writing_out_to(platform::byte_sink& out, std::string_view output) noexcept;
void write_utf16_listing(platform::byte_sink& out, std::string_view listing) noexcept;
void write_listing_changed(platform::byte_sink& out) noexcept;
void write_parsing_complete(platform::byte_sink& out) noexcept;

// "Cannot read <name>: <reason>" and "Cannot write <name>: <reason>", the
// reason in the system's words.
void write_cannot_read(platform::byte_sink& out, std::string_view name,
                       std::error_code reason) noexcept;
void write_cannot_write(platform::byte_sink& out, std::string_view name,
                        std::error_code reason) noexcept;
// The same where the old output could not be given its old bytes back.
void write_cannot_write_old_damaged(platform::byte_sink& out, std::string_view name,
                                    std::error_code reason) noexcept;
// The same where the old mesh and the new one were left under other names.
void write_cannot_write_moved_aside(platform::byte_sink& out, std::string_view name,
                                    std::error_code reason, std::string_view old_mesh,
                                    std::string_view new_mesh) noexcept;

// "Listing ends early: ..." for a pass that ended at `outcome`.
void write_listing_ended(platform::byte_sink& out, const mesh::pass_outcome& outcome) noexcept;

// Where a console window opened for the tool alone waits before it closes.
inline constexpr std::string_view closing_prompt = "Press Enter to close this window.";

// The pass's counts on the console, as they are written.
class count_report final : public mesh::pass_report {
  public:
    explicit count_report(platform::byte_sink& out) noexcept : out_(out) {}
    void vertex_count(mesh::count vertices) noexcept override;
    void face_count(mesh::count faces) noexcept override;

  private:
    platform::byte_sink& out_;
};

}  // namespace app
