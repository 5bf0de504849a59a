// The pass in memory with one kernel named on the command line, over the
// largest listing: for counting a kernel's instructions where no profiler
// runs (qemu-user's -singlestep -d exec,nochain logs one line an
// instruction), and comparing it with the portable kernel on the same host.
// Two runs that differ only in the count of passes differ by the
// instructions of that many passes, whatever making the listing costs.
// Under such a count making the listing would cost more than the passes, so
// it can be read from a file made by mesh_convert_make_listing.
// Usage: mesh_convert_kernel_pass general|portable|SSSE3|AVX2|NEON [passes [listing.x]]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "bench/largest_listing.h"
#include "console/messages.h"
#include "kernels/line_kernel.h"
#include "kernels/listing_pass.h"
#include "mesh/listing_reader.h"
#include "mesh/mesh_writer.h"
#include "tests/support/kernel_names.h"
#include "tests/support/memory_streams.h"

namespace {

std::string read_file(const char* name) {
    std::string text;
    if (std::FILE* const file = std::fopen(name, "rb")) {
        char block[1 << 16];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, file)) != 0)
            text.append(block, got);
        std::fclose(file);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view wanted = argc > 1 ? argv[1] : "portable";
    test_support::kernel_or_general kernel = test_support::general_way;
    bool known = wanted == "general";
    for (const auto k : test_support::shortcut_kernels) {
        if (test_support::kernel_name(k) == wanted) {
            kernel = k;
            known = true;
        }
    }
    if (!known || (kernel && !kernels::runs_here(*kernel))) {
        std::fprintf(stderr, "no %.*s kernel runs here\n", static_cast<int>(wanted.size()),
                     wanted.data());
        return 2;
    }
    const int passes = argc > 2 ? std::atoi(argv[2]) : 1;
    const std::string listing = argc > 3 ? read_file(argv[3]) : bench::largest_listing();
    if (listing.empty()) {
        std::fprintf(stderr, "no listing in %s\n", argv[3]);
        return 2;
    }
    bool complete = true;
    for (int i = 0; i < passes; ++i) {
        test_support::memory_source source(listing);
        test_support::memory_sink output;
        test_support::memory_sink console;
        mesh::listing_reader reader(source);
        mesh::mesh_writer writer(output);
        console::count_report counts(console);
        const auto end = test_support::convert_with(kernel, reader, writer, counts).end;
        writer.finish();
        complete = complete && end == kernels::pass_end::complete && output.bytes().size() > 4;
    }
    std::printf("%s: %d passes over %zu listing bytes, %s\n",
                std::string(test_support::kernel_name(kernel)).c_str(), passes, listing.size(),
                complete ? "converted" : "NOT converted");
    return complete ? 0 : 1;
}
