// Writes the largest listing the format allows, the same bytes every time:
// 65 535 vertices, with six decimals unless another of the exporters' forms
// is named, and 65 535 triangles, with Windows line ends.
//
//   mesh_convert_make_listing OUT.x [FORM]   (no OUT.x: the forms' names)

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/largest_listing.h"

int main(int argc, char** argv) {
    const auto forms = bench::listing_forms();
    if (argc == 1) {
        for (const auto& form : forms)
            std::printf("%.*s\n", static_cast<int>(form.name.size()), form.name.data());
        return 0;
    }
    const bench::listing_form* form = &forms[0];
    if (argc == 3) {
        form = nullptr;
        for (const auto& f : forms) {
            if (f.name == argv[2]) form = &f;
        }
    }
    if (argc > 3 || form == nullptr) {
        std::fputs("usage: mesh_convert_make_listing OUT.x [FORM]\n", stderr);
        return 2;
    }
    const std::string listing = bench::largest_listing(*form);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(listing.data(), 1, listing.size(), out) != listing.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
