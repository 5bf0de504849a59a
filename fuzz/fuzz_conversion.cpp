// Feeds arbitrary bytes as a listing to the real reader and writer, in
// memory, and checks what comes out, not just that nothing crashes:
//   - the console lines and the mesh bytes are those of the plain model;
//   - a completed mesh is 4 + 12 V + 6 F bytes, with V and F the counts the
//     run reported and the counts stored in it;
//   - a listing that ends early reports where and produces no mesh;
//   - reading the same bytes in small, odd-sized reads through the smallest
//     buffer gives the same result, so refills cannot change a line;
//   - every line kernel this processor runs gives the same console and mesh
//     bytes as the general way, which takes no shortcut.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "console/messages.h"
#include "kernels/listing_pass.h"
#include "mesh/listing_reader.h"
#include "mesh/mesh_writer.h"
#include "tests/support/kernel_names.h"
#include "tests/support/listing_model.h"
#include "tests/support/memory_streams.h"

namespace {

struct run {
    kernels::pass_end end;
    std::string console;
    std::string mesh;  // only what a completed run would keep
};

run convert(std::string_view listing, std::size_t chunk, std::size_t buffer,
            test_support::kernel_or_general kernel = kernels::best_line_kernel()) {
    test_support::memory_source source(listing, chunk);
    test_support::memory_sink output;
    test_support::memory_sink console_out;
    mesh::listing_reader reader(source, buffer);
    mesh::mesh_writer writer(output);
    console::count_report counts(console_out);
    const auto pass = test_support::convert_with(kernel, reader, writer, counts);
    if (pass.end == kernels::pass_end::listing_ended)
        console::write_listing_ended(console_out, pass);
    const auto end = pass.end;
    run result{end, console_out.bytes(), {}};
    if (end == kernels::pass_end::complete && !writer.finish()) result.mesh = output.bytes();
    return result;
}

[[noreturn]] void fail(const char* what, std::string_view listing) {
    std::fprintf(stderr, "fuzz_conversion: %s\nlisting (%zu bytes): ", what, listing.size());
    for (const char c : listing.substr(0, 512))
        std::fprintf(stderr, "%02x", static_cast<unsigned char>(c));
    std::fputc('\n', stderr);
    std::abort();
}

unsigned read16(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    const run whole = convert(listing, SIZE_MAX, text::text_lines::default_buffer);
    const auto model = test_support::model_conversion(listing);

    if (whole.console != model.console()) fail("console differs from the model", listing);
    if ((whole.end == kernels::pass_end::complete) != model.complete)
        fail("completion differs", listing);
    if (model.complete) {
        if (whole.mesh != model.mesh) fail("mesh bytes differ from the model", listing);
        const std::size_t v = *model.vertex_count;
        const std::size_t f = *model.face_count;
        if (whole.mesh.size() != 4 + 12 * v + 6 * f)
            fail("mesh length is not 4 + 12 V + 6 F", listing);
        if (read16(whole.mesh, 0) != v || read16(whole.mesh, 2 + 12 * v) != f) {
            fail("counts in the mesh differ from those reported", listing);
        }
        if (f == 0) fail("a completed mesh has no faces", listing);
    } else {
        const auto expected_end =
            model.utf16 ? kernels::pass_end::utf16_text : kernels::pass_end::listing_ended;
        if (whole.end != expected_end) fail("an unfinished run did not end as it should", listing);
        if (!whole.mesh.empty()) fail("an early end produced a mesh", listing);
    }

    const std::size_t chunk = size == 0 ? 1 : 1 + data[0] % 97;
    const run pieces = convert(listing, chunk, 0);
    if (pieces.end != whole.end || pieces.console != whole.console || pieces.mesh != whole.mesh) {
        fail("small reads through a small buffer change the result", listing);
    }

    const run general =
        convert(listing, SIZE_MAX, text::text_lines::default_buffer, test_support::general_way);
    for (const auto kernel : test_support::shortcut_kernels) {
        if (!kernels::runs_here(kernel)) continue;
        const run other = convert(listing, chunk, 0, kernel);
        if (other.end != general.end || other.console != general.console ||
            other.mesh != general.mesh) {
            fail("a line kernel reads the listing otherwise than the general way", listing);
        }
    }
    return 0;
}
