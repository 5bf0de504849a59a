// The pass in memory with one kernel named on the command line, over the
// largest listing: for counting a kernel's instructions where no profiler
// runs (qemu-user's -one-insn-per-tb -d exec counts one line an
// instruction), and comparing it with the portable kernel on the same host.
// Usage: mesh_convert_kernel_pass general|portable|SSE2|AVX2|NEON

#include <cstdio>
#include <string>
#include <string_view>

#include "app/messages.h"
#include "base/byte_stream.h"
#include "bench/largest_listing.h"
#include "kernels/line_kernel.h"
#include "kernels/listing_pass.h"
#include "mesh/listing_reader.h"
#include "mesh/mesh_writer.h"

int main(int argc, char** argv) {
    const std::string_view wanted = argc > 1 ? argv[1] : "portable";
    mesh::line_kernel kernel = mesh::line_kernel::general;
    bool known = wanted == "general";
    for (const auto k : mesh::shortcut_kernels) {
        if (mesh::kernel_name(k) == wanted) {
            kernel = k;
            known = true;
        }
    }
    if (!known || !mesh::runs_here(kernel)) {
        std::fprintf(stderr, "no %.*s kernel runs here\n", static_cast<int>(wanted.size()),
                     wanted.data());
        return 2;
    }
    const std::string listing = bench::largest_listing();
    platform::memory_source source(listing);
    platform::memory_sink output;
    platform::memory_sink console;
    mesh::listing_reader reader(source, kernel);
    mesh::mesh_writer writer(output);
    app::count_report counts(console);
    const auto end = mesh::convert_listing(reader, writer, counts).end;
    writer.finish();
    const bool complete =
        end == mesh::pass_end::complete && output.bytes().size() == 4 + 18 * 65535;
    std::printf("%s: %zu listing bytes, %s\n", std::string(mesh::kernel_name(kernel)).c_str(),
                listing.size(), complete ? "converted" : "NOT converted");
    return complete ? 0 : 1;
}
