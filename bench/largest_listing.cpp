#include "bench/largest_listing.h"

#include <cstdint>
#include <cstdio>

namespace bench {

std::string largest_listing() {
    constexpr unsigned count = 65535;
    std::string text;
    text.reserve(4u << 20);
    char line[64];

    // A fixed linear congruential sequence: varied digits, same bytes every run.
    std::uint32_t state = 12345;
    auto coordinate = [&state] {
        state = state * 1664525u + 1013904223u;
        return (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 200.0;
    };

    text += "65535;\r\n";
    for (unsigned i = 0; i != count; ++i) {
        const double x = coordinate(), y = coordinate(), z = coordinate();
        std::snprintf(line, sizeof line, "%f;%f;%f;%c\r\n", x, y, z, i + 1 == count ? ';' : ',');
        text += line;
    }
    text += "65535;\r\n";
    for (unsigned i = 0; i != count; ++i) {
        std::snprintf(line, sizeof line, "3;%u,%u,%u;%c\r\n", i, (i + 1) % count, (i + 2) % count,
                      i + 1 == count ? ';' : ',');
        text += line;
    }
    return text;
}

}  // namespace bench
