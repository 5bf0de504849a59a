// Writes the largest listing the format allows, the same bytes every time:
// 65 535 vertices with six decimals, as exporters write them, and 65 535
// triangles, with Windows line ends.
//
//   mesh_convert_make_listing OUT.x

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/largest_listing.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: mesh_convert_make_listing OUT.x\n", stderr);
        return 2;
    }
    const std::string listing = bench::largest_listing();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(listing.data(), 1, listing.size(), out) != listing.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
