#include "console/conversion_run.h"

#include <string_view>
#include <system_error>

#include "console/fixed_text.h"
#include "console/messages.h"
#include "kernels/listing_pass.h"
#include "mesh/listing_reader.h"
#include "mesh/mesh_writer.h"
#include "system/file.h"
#include "system/terminal.h"

namespace console {

namespace {

int run(base::byte_sink& terminal) noexcept {
    write_prompt(terminal);
    const text::console_line typed = platform::read_console_line();
    switch (typed.result) {
        case text::console_line::outcome::read:
            break;
        case text::console_line::outcome::too_long:
            // Cut short, it could name another file.
            write_name_too_long(terminal);
            return 1;
        case text::console_line::outcome::undecodable:
            // Any stand-in for the lone surrogate would name another file.
            write_lone_surrogate(terminal);
            return 1;
        case text::console_line::outcome::failed:
            write_cannot_read(terminal, "standard input", typed.error);
            return 1;
    }
    // A name read more than one way names the listing that one of its
    // readings finds, tried in order.
    std::string_view base = typed.text();
    fixed_text input_name = fixed_text() << base << ".x";
    platform::input_file listing_file;
    std::error_code opened = listing_file.open(input_name.text());
    for (std::size_t other = 0;
         opened && platform::means_not_found(opened) && other != typed.other_readings; ++other) {
        base = typed.other_text(other);
        input_name = fixed_text() << base << ".x";
        opened = listing_file.open(input_name.text());
    }
    if (opened && platform::means_not_found(opened)) {
        write_file_not_found(terminal);
        return 0;
    }
    // The listing may well be there: the system could not open it.
    if (opened) {
        write_cannot_read(terminal, input_name.text(), opened);
        return 1;
    }
    // Typed as its short name, the listing names its mesh by its long one:
    // the short name with ".b3d" may be another mesh's.
    if (!listing_file.long_base().empty()) base = listing_file.long_base();
    const fixed_text output_name = fixed_text() << base << ".b3d";

    // All the memory the conversion needs is had before the temporary
    // output exists.
    mesh::listing_reader listing(listing_file);
    platform::output_file output;
    mesh::mesh_writer writer(output);
    if (!listing.ready() || !writer.ready()) {
        write_out_of_memory(terminal);
        return 1;
    }

    // Nothing is done to an existing output until the new one is complete.
    if (const auto failure = output.create(output_name.text(), listing_file)) {
        if (failure == std::errc::not_enough_memory) {
            write_out_of_memory(terminal);
        } else {
            write_cannot_write(terminal, output_name.text(), failure);
        }
        return 1;
    }
    write_writing_out_to(terminal, output_name.text());

    count_report counts(terminal);
    const kernels::pass_outcome pass = kernels::convert_listing(listing, writer, counts);
    switch (pass.end) {
        case kernels::pass_end::complete:
            break;
        case kernels::pass_end::listing_ended:
            write_listing_ended(terminal, pass);
            return 1;
        case kernels::pass_end::read_failed:
            write_cannot_read(terminal, input_name.text(), listing.read_error());
            return 1;
        case kernels::pass_end::write_failed:
            write_cannot_write(terminal, output_name.text(), writer.error());
            return 1;
        case kernels::pass_end::utf16_text:
            write_utf16_listing(terminal, input_name.text());
            return 1;
    }

    // A mesh of two listings is no mesh: the old output stays as it was.
    if (!listing_file.unchanged()) {
        write_listing_changed(terminal);
        return 1;
    }
    listing_file.close();
    std::error_code failure = writer.finish();
    if (!failure) failure = output.commit();
    std::string_view old_name;
    std::string_view new_name;
    if (failure && output.moved_aside(old_name, new_name)) {
        write_cannot_write_moved_aside(terminal, output_name.text(), failure, old_name, new_name);
        return 1;
    }
    if (failure && output.old_damaged()) {
        write_cannot_write_old_damaged(terminal, output_name.text(), failure);
        return 1;
    }
    if (failure) {
        write_cannot_write(terminal, output_name.text(), failure);
        return 1;
    }
    write_parsing_complete(terminal);
    return 0;
}

}  // namespace

int conversion_run() noexcept {
    platform::prepare_console();
    platform::prepare_file_io();
    platform::console_output terminal;
    // The status is held back until the window has been dealt with, so success and failure alike
    // leave their messages readable.
    const int status = run(terminal);
    platform::hold_window_if_alone(closing_prompt);
    return status;
}

}  // namespace console
