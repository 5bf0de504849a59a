#include "console/conversion_run.h"

#include <string>
#include <string_view>
#include <system_error>

#include "console/listing_pass.h"
#include "mesh/listing_reader.h"
#include "mesh/mesh_writer.h"
#include "platform/console.h"
#include "platform/file.h"

namespace console {

namespace {

// The most of the typed line that is taken as the base name.
constexpr std::size_t max_base_name = 254;

void report_failure(platform::byte_sink& out, std::string_view what, const std::string& name,
                    std::error_code reason) noexcept {
    try {
        std::string why = reason.message();
        // Some systems end their messages with a line end of their own.
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) {
            why.pop_back();
        }
        platform::write_line(out, std::string(what) + name + ": " + why);
    } catch (...) {
        platform::write_line(out, what);
    }
}

int run(platform::byte_sink& console) {
    console.write("FileName (without .x):", 22);
    const std::string base = platform::read_console_line(max_base_name);
    const std::string input_name = base + ".x";
    const std::string output_name = base + ".b3d";

    platform::input_file listing_file;
    if (listing_file.open(input_name)) {
        platform::write_line(console, "File not found");
        return 0;
    }

    // Nothing is done to an existing output until the new one is complete.
    platform::output_file output;
    if (const auto failure = output.create(output_name)) {
        report_failure(console, "Cannot write ", output_name, failure);
        return 1;
    }
    platform::write_line(console, "Writing out to: " + output_name);

    mesh::listing_reader listing(listing_file);
    mesh::mesh_writer writer(output);
    switch (convert_listing(listing, writer, console)) {
        case pass_end::complete:
            break;
        case pass_end::listing_ended:
            return 1;
        case pass_end::read_failed:
            report_failure(console, "Cannot read ", input_name, listing.read_error());
            return 1;
        case pass_end::write_failed:
            report_failure(console, "Cannot write ", output_name, writer.error());
            return 1;
    }

    listing_file.close();
    std::error_code failure = writer.finish();
    if (!failure) failure = output.commit();
    if (failure) {
        report_failure(console, "Cannot write ", output_name, failure);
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
    try {
        return run(console);
    } catch (...) {
        // Only allocation can throw here, and only with memory exhausted;
        // the output file's clean-up has run by now.
        platform::write_line(console, "Out of memory");
        return 1;
    }
}

}  // namespace console
