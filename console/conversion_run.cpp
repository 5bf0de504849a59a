#include "console/conversion_run.h"

#include <string_view>
#include <system_error>

#include "console/fixed_text.h"
#include "console/listing_pass.h"
#include "mesh/listing_reader.h"
#include "mesh/mesh_writer.h"
#include "platform/console.h"
#include "platform/error_text.h"
#include "platform/file.h"

namespace console {

namespace {

void report_failure(platform::byte_sink& out, std::string_view what, std::string_view name,
                    std::error_code reason, std::string_view after = {}) noexcept {
    char words[256];
    platform::write_line(
        out, (fixed_text() << what << name << ": "
                           << platform::error_text(reason, words, sizeof words) << after)
                 .text());
}

int run(platform::byte_sink& console) noexcept {
    console.write("FileName (without .x):", 22);
    const platform::console_line typed = platform::read_console_line();
    switch (typed.result) {
        case platform::console_line::outcome::read:
            break;
        case platform::console_line::outcome::too_long:
            // Cut short, it could name another file.
            platform::write_line(console, "Name longer than the 254 characters this tool takes");
            return 1;
        case platform::console_line::outcome::undecodable:
            // Any stand-in for the lone surrogate would name another file.
            platform::write_line(console,
                                 "Name is not valid UTF-16 text: a surrogate stands alone");
            return 1;
        case platform::console_line::outcome::failed:
            report_failure(console, "Cannot read ", "standard input", typed.error);
            return 1;
    }
    // A name read more than one way names the listing that one of its
    // readings finds, tried in order.
    std::string_view base = typed.text();
    fixed_text input_name = fixed_text() << base << ".x";
    platform::input_file listing_file;
    std::error_code opened = listing_file.open(input_name.text());
    for (std::size_t other = 0;
         opened && platform::names_no_readable_file(opened) && other != typed.other_readings;
         ++other) {
        base = typed.other_text(other);
        input_name = fixed_text() << base << ".x";
        opened = listing_file.open(input_name.text());
    }
    if (opened && platform::names_no_readable_file(opened)) {
        platform::write_line(console, "File not found");
        return 0;
    }
    // The listing may well be there: the system could not open it.
    if (opened) {
        report_failure(console, "Cannot read ", input_name.text(), opened);
        return 1;
    }
    const fixed_text output_name = fixed_text() << base << ".b3d";

    // All the memory the conversion needs is had before the temporary
    // output exists.
    mesh::listing_reader listing(listing_file);
    platform::output_file output;
    mesh::mesh_writer writer(output);
    if (!listing.ready() || !writer.ready()) {
        platform::write_line(console, "Out of memory");
        return 1;
    }

    // Nothing is done to an existing output until the new one is complete.
    if (const auto failure = output.create(output_name.text(), listing_file)) {
        if (failure == std::errc::not_enough_memory) {
            platform::write_line(console, "Out of memory");
        } else {
            report_failure(console, "Cannot write ", output_name.text(), failure);
        }
        return 1;
    }
    platform::write_line(console,
                         (fixed_text() << "Writing out to: " << output_name.text()).text());

    switch (convert_listing(listing, writer, console)) {
        case pass_end::complete:
            break;
        case pass_end::listing_ended:
            return 1;
        case pass_end::read_failed:
            report_failure(console, "Cannot read ", input_name.text(), listing.read_error());
            return 1;
        case pass_end::write_failed:
            report_failure(console, "Cannot write ", output_name.text(), writer.error());
            return 1;
        case pass_end::utf16_text:
            platform::write_line(
                console,
                (fixed_text() << input_name.text() << " is UTF-16 text: save it as UTF-8 or ANSI")
                    .text());
            return 1;
    }

    listing_file.close();
    std::error_code failure = writer.finish();
    if (!failure) failure = output.commit();
    char old_name[512];
    char new_name[512];
    if (failure && output.kept_apart(old_name, new_name, sizeof old_name)) {
        report_failure(console, "Cannot write ", output_name.text(), failure,
                       (fixed_text()
                        << "; the old mesh is now " << old_name << " and the new one " << new_name)
                           .text());
        return 1;
    }
    if (failure && output.old_damaged()) {
        // Never as if nothing had changed: the old mesh is no longer there.
        report_failure(console, "Cannot write ", output_name.text(), failure,
                       "; the old mesh could not be put back");
        return 1;
    }
    if (failure) {
        report_failure(console, "Cannot write ", output_name.text(), failure);
        return 1;
    }
    platform::write_line(console, "Parsing complete");
    return 0;
}

}  // namespace

int conversion_run() noexcept {
    platform::prepare_console();
    platform::prepare_file_io();
    platform::console_output console;
    const int status = run(console);
    platform::hold_window_if_alone();
    return status;
}

}  // namespace console
