/*
 * Builds in one string a listing of 65535 vertices and then 65535 triangles, its numbers written
 * as a row of the table of forms says. Coordinates come from a generator seeded afresh on each
 * call and face indices from the loop counter alone, so the same form gives the same text.
 */
#include "bench/largest_listing.h"

#include <cstdint>
#include <cstdio>

namespace bench {

namespace {

constexpr listing_form forms[] = {
    {"six_decimals", "%.*f", 6, 100, ";", ","},
    {"three_decimals", "%.*f", 3, 100, ";", ","},
    {"four_decimals", "%.*f", 4, 100, ";", ","},
    {"five_decimals", "%.*f", 5, 100, ";", ","},
    {"seven_decimals", "%.*f", 7, 100, ";", ","},
    {"eight_decimals", "%.*f", 8, 100, ";", ","},
    {"nine_decimals", "%.*f", 9, 100, ";", ","},
    {"integer_parts_of_5_digits", "%.*f", 6, 100000, ";", ","},
    {"blank_after_each_semicolon", "%.*f", 6, 100, "; ", ","},
    {"blanks_between_face_indices", "%.*f", 6, 100, ";", ", "},
    {"exponents", "%.*e", 6, 100, ";", ","},
};

}  // namespace

std::span<const listing_form> listing_forms() {
    return forms;
}

std::string largest_listing(const listing_form& form) {
    constexpr unsigned count = 65535;
    std::string text;
    text.reserve(4u << 20);
    char line[128];

    // A fixed linear congruential sequence: varied digits, same bytes every run.
    std::uint32_t state = 12345;
    auto coordinate = [&state, &form] {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits make a fraction in [0, 1), shifted to [-0.5, 0.5) and doubled: with
        // magnitude 100, state >> 8 of 0 gives -100 and 2^23 gives 0.
        return (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 2 * form.magnitude;
    };

    text += "65535;\r\n";
    for (unsigned i = 0; i != count; ++i) {
        // A braced list is evaluated left to right, so x, y and z draw from the sequence in that
        // order.
        const double xyz[3] = {coordinate(), coordinate(), coordinate()};
        for (int k = 0; k != 3; ++k) {
            std::snprintf(line, sizeof line, form.coordinate, form.decimals, xyz[k]);
            text += line;
            text += k != 2 ? form.separator : ";";
        }
        text += i + 1 == count ? ";\r\n" : ",\r\n";
    }
    text += "65535;\r\n";
    for (unsigned i = 0; i != count; ++i) {
        const std::string comma(form.index_comma);
        // The modulo keeps indices below count: the last face, i = 65534, is 65534, 0, 1.
        std::snprintf(line, sizeof line, "3;%u%s%u%s%u;%c\r\n", i, comma.c_str(), (i + 1) % count,
                      comma.c_str(), (i + 2) % count, i + 1 == count ? ';' : ',');
        text += line;
    }
    return text;
}

}  // namespace bench
