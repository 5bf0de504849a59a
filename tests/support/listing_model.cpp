/*
 * Works out a conversion's expected result in plain passes: refuse UTF-16, drop a UTF-8 mark,
 * split the text into lines, then read the vertex count, the vertices, the face count and the
 * faces, appending bytes to the mesh on the way. The line index only moves forward, and running
 * out of lines returns at once with a message and the counts read so far. The mesh is handed over
 * only after the last face. The number readers report no errors: text without digits reads as
 * zero.
 */
#include "tests/support/listing_model.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace test_support {

namespace {

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A carriage return before a line feed is dropped, a lone one stays, and 0x1A ends the text. Each
// line keeps its line feed, and a long one goes on as the next: 300 characters and a line feed
// give pieces of 254 and 47.
std::vector<std::string> listing_lines(std::string_view bytes) {
    std::string text;  // as a Windows text stream delivers it
    for (std::size_t i = 0; i != bytes.size(); ++i) {
        if (bytes[i] == '\x1a') break;
        if (bytes[i] == '\r' && i + 1 != bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    std::vector<std::string> lines;  // as fgets with room for 254 characters takes them
    std::size_t pos = 0;
    while (pos != text.size()) {
        std::size_t n = 0;
        while (n != 254 && pos + n != text.size()) {
            if (text[pos + n++] == '\n') break;
        }
        lines.push_back(text.substr(pos, n));
        pos += n;
    }
    return lines;
}

// strtok: skip delimiters, take up to the next one, consume it.
struct tokens {
    std::string_view rest;
    // Whether the last token was cut at a delimiter or ran to the end of the line; the face reader
    // needs the difference.
    bool ended_at_delimiter = false;

    // A run of delimiters counts as one, so ";;1;2" gives "1" and then "2", never an empty token.
    // Tokens are views into the line, which must outlive them.
    std::optional<std::string_view> next(char delimiter) {
        std::size_t i = 0;
        while (i != rest.size() && rest[i] == delimiter)
            ++i;
        if (i == rest.size()) {
            rest = {};
            return std::nullopt;
        }
        std::size_t j = i;
        while (j != rest.size() && rest[j] != delimiter)
            ++j;
        const std::string_view token = rest.substr(i, j - i);
        ended_at_delimiter = j != rest.size();
        rest = ended_at_delimiter ? rest.substr(j + 1) : std::string_view{};
        return token;
    }
};

// Low byte first, whatever the host's byte order: 0x0102 becomes 02 01.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put_float(std::string& out, float f) {
    const auto v = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i != 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string short_of(unsigned read, unsigned expected, const char* what) {
    return "Listing ends early: " + std::to_string(read) + " of " + std::to_string(expected) + " " +
           what;
}

}  // namespace

std::uint16_t model_integer(std::string_view text) {
    std::size_t i = 0;
    while (i != text.size() && space(text[i]))
        ++i;
    bool negative = false;
    if (i != text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned, so that long numbers wrap instead of overflowing. Wrapping at 32 bits leaves the
    // low 16 right: "70000" gives 4464 and "-1" gives 65535.
    std::uint32_t value = 0;
    while (i != text.size() && digit(text[i]))
        value = value * 10u + static_cast<std::uint32_t>(text[i++] - '0');
    if (negative) value = 0u - value;
    return static_cast<std::uint16_t>(value);
}

float model_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i != text.size() && space(text[i]))
        ++i;
    bool negative = false;
    if (i != text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The digits are kept without their point, and the exponent counts the places after it:
    // "12.5e1" becomes "125" with exponent -1, then 0, and is read as "125e0".
    std::string digits;
    long long exponent = 0;
    while (i != text.size() && digit(text[i]))
        digits += text[i++];
    if (i != text.size() && text[i] == '.') {
        ++i;
        while (i != text.size() && digit(text[i])) {
            digits += text[i++];
            --exponent;
        }
    }
    // A sign or point alone gives plain zero, without the sign.
    if (digits.empty()) return 0.0f;
    // strchr also finds the terminating NUL of its string, hence the separate test for one in the
    // text. A letter with no digits after it is ignored, so "1e+" reads as 1.
    if (i != text.size() && std::strchr("eEdD", text[i]) != nullptr && text[i] != '\0') {
        std::size_t j = i + 1;
        bool negative_exponent = false;
        if (j != text.size() && (text[j] == '+' || text[j] == '-'))
            negative_exponent = text[j++] == '-';
        if (j != text.size() && digit(text[j])) {
            long long e = 0;
            while (j != text.size() && digit(text[j])) {
                // The cap keeps an exponent of any length from overflowing.
                e = std::min(e * 10 + (text[j++] - '0'), 1000000000LL);
            }
            exponent += negative_exponent ? -e : e;
        }
    }
    const std::size_t first_nonzero = digits.find_first_not_of('0');
    double value = 0.0;
    if (first_nonzero != std::string::npos) {
        const std::string number = digits + "e" + std::to_string(exponent);
        const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                            std::chars_format::scientific);
        if (result.ec == std::errc::result_out_of_range) {
            // from_chars gives the same error for too large and too small and leaves `value`
            // alone, so the place of the leading digit decides: "1e400" gives 401 and infinity,
            // "1e-400" gives -399 and zero.
            const long long magnitude =
                static_cast<long long>(digits.size() - first_nonzero) + exponent;
            value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    }
    if (negative) value = -value;
    // Halfway between FLT_MAX and 2^128, and beyond, rounds to infinity.
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // Settled before the cast, because converting a double outside float's range is undefined.
    if (std::fabs(value) >= 0x1.ffffffp127) return value > 0 ? infinity : -infinity;
    return static_cast<float>(value);
}

std::string model_outcome::console() const {
    std::string text;
    if (vertex_count) text += std::to_string(*vertex_count) + " verticies\n";
    if (face_count) text += std::to_string(*face_count) + " polygons\n";
    if (!early_end.empty()) text += early_end + "\n";
    return text;
}

model_outcome model_conversion(std::string_view listing) {
    model_outcome out;
    // Byte-order marks, as Windows tools write them.
    if (listing.starts_with("\xFF\xFE") || listing.starts_with("\xFE\xFF")) {
        out.utf16 = true;
        return out;
    }
    // And without one: every two bytes of the first line, up to the unit
    // that ends it and within the first 254 bytes of the text (which
    // Ctrl-Z ends), are a NUL and a character, always in the same order.
    const std::string_view window = listing.substr(0, listing.find('\x1a')).substr(0, 254);
    // With nul_at 0 the NUL comes first in each pair, with 1 second: "8\0\n\0" matches at 1 and
    // stops after the line feed's pair. Fewer than two bytes must not match, or an empty listing
    // would be refused as UTF-16.
    for (const std::size_t nul_at : {0u, 1u}) {
        bool all = window.size() >= 2;
        for (std::size_t i = 0; all && i + 1 < window.size(); i += 2) {
            const char nul = window[i + nul_at];
            const char other = window[i + 1 - nul_at];
            all = nul == '\0' && other != '\0';
            if (other == '\n') break;
        }
        if (all) {
            out.utf16 = true;
            return out;
        }
    }
    // Left in place, the mark would stand before the first digit and make the vertex count read as
    // 0.
    if (listing.starts_with("\xEF\xBB\xBF")) listing.remove_prefix(3);
    const std::vector<std::string> lines = listing_lines(listing);
    std::size_t next = 0;
    std::string mesh;

    if (next == lines.size()) {
        out.early_end = "Listing ends early: no vertex count";
        return out;
    }
    const std::uint16_t vertices = model_integer(lines[next++]);
    out.vertex_count = vertices;
    put16(mesh, vertices);
    for (unsigned i = 0; i != vertices; ++i) {
        if (next == lines.size()) {
            out.early_end = short_of(i, vertices, "vertices");
            return out;
        }
        tokens fields{lines[next++]};
        for (int axis = 0; axis != 3; ++axis) {
            const auto field = fields.next(';');
            // Missing fields are written as zero, so each vertex takes 12 bytes.
            put_float(mesh, field ? model_decimal(*field) : 0.0f);
        }
    }

    std::uint16_t faces = 0;
    // Lines that read as zero, blank ones among them, are passed over until a count appears. The
    // vertex count has no such loop: a zero there stands.
    while (faces == 0) {
        if (next == lines.size()) {
            out.early_end = "Listing ends early: no face count";
            return out;
        }
        faces = model_integer(lines[next++]);
    }
    out.face_count = faces;
    put16(mesh, faces);
    for (unsigned i = 0; i != faces; ++i) {
        if (next == lines.size()) {
            out.early_end = short_of(i, faces, "faces");
            return out;
        }
        tokens fields{lines[next++]};
        // The first field is dropped, but a semicolon must follow it or all three indices are
        // zero. In "3;0,1,2;" the "3" goes, then the commas give "0", "1" and "2;", whose
        // semicolon ends the number.
        const bool indices = fields.next(';').has_value() && fields.ended_at_delimiter;
        for (int corner = 0; corner != 3; ++corner) {
            const auto field = indices ? fields.next(',') : std::nullopt;
            put16(mesh, field ? model_integer(*field) : 0);
        }
    }
    out.complete = true;
    out.mesh = std::move(mesh);
    return out;
}

}  // namespace test_support
