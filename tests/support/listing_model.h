#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// What converting a listing should give, worked out the plain way: the text
// translated whole, split into lines, fields cut with strtok's rules, numbers
// read character by character. Nothing is shared with the tool but
// std::from_chars, so the tool's buffering, line spans and fast paths are
// checked against it.
struct model_outcome {
    std::optional<std::uint16_t> vertex_count;
    std::optional<std::uint16_t> face_count;
    bool complete = false;
    std::string mesh;       // the .b3d bytes, when complete
    std::string early_end;  // the message, when the listing ends early
    bool utf16 = false;     // refused whole: it begins with a UTF-16 byte-order mark

    // The console lines the conversion prints after "Writing out to: ".
    std::string console() const;
};

model_outcome model_conversion(std::string_view listing);

// The number forms on their own, for checking the tool's against.
std::uint16_t model_integer(std::string_view text);
float model_decimal(std::string_view text);

}  // namespace test_support
