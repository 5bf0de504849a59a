// The conversion core in memory: listing bytes in, binary mesh bytes out,
// with no file or console in the way.

#include <benchmark/benchmark.h>

#include <string>

#include "base/byte_stream.h"
#include "bench/largest_listing.h"
#include "console/messages.h"
#include "kernels/line_kernel.h"
#include "kernels/listing_pass.h"
#include "mesh/listing_reader.h"
#include "mesh/mesh_writer.h"
#include "tests/support/general_pass.h"
#include "tests/support/kernel_names.h"
#include "tests/support/memory_streams.h"

namespace {

// Times whole conversions of one in-memory listing, once per registered kernel. Each iteration
// wires a fresh source, reader, writer and pair of discarding sinks together, runs the pass and
// flushes the writer. The sinks keep no bytes; the output's running total is what shows that a
// full mesh came out.
class discard_sink final : public base::byte_sink {
  public:
    std::error_code write(const char* bytes, std::size_t size) noexcept override {
        // Makes the compiler treat the bytes as used, so the work that produced them cannot be
        // optimised away.
        benchmark::DoNotOptimize(bytes);
        written += size;
        return {};
    }
    std::size_t written = 0;
};

void convert_with(benchmark::State& state, kernels::line_kernel kernel) {
    // Built once, ahead of the timed loop, so making it is not measured.
    const std::string listing = bench::largest_listing();
    for (auto _ : state) {
        test_support::memory_source source(listing);
        discard_sink output;
        discard_sink console;
        mesh::listing_reader reader(source);
        mesh::mesh_writer writer(output);
        console::count_report counts(console);
        const auto end = test_support::convert_with(kernel, reader, writer, counts).end;
        writer.finish();
        // 65535 vertices and as many triangles at 18 bytes a pair, plus 4, make 1179634 bytes; a
        // fast but short conversion is thus reported as an error, not a time.
        if (end != kernels::pass_end::complete || output.written != 4 + 18 * 65535) {
            state.SkipWithError("conversion did not complete");
            break;
        }
    }
    // Throughput counts listing bytes read, not mesh bytes written.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(listing.size()));
}

}  // namespace

// The processor's own kernel, then each kernel it runs by name, so that
// bench/run can set them against each other.
int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("convert_largest_listing", convert_with,
                                 kernels::best_line_kernel())
        ->Unit(benchmark::kMillisecond);
    for (const auto kernel : test_support::shortcut_kernels) {
        if (!kernels::runs_here(kernel)) continue;
        const std::string name = "convert_with/" + std::string(test_support::kernel_name(kernel));
        benchmark::RegisterBenchmark(name.c_str(), convert_with, kernel)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
