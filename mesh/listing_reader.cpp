#include "mesh/listing_reader.h"

#include "mesh/digit_words.h"
#include "mesh/listing_numbers.h"
#include "platform/compiler.h"

namespace mesh {

namespace {

// Fields are taken the way the listing's producers have always split them:
// a run of delimiters counts as one, and a field reaches to the next
// delimiter or the end of the line. No number form contains ';' or ',', so a
// number can be parsed straight from where its field starts, and the
// delimiter sought only from where the number stopped.
//
// The cursor works on a line span, where the line ends at a line feed or at
// the end of the span, whichever comes first.
class field_cursor {
  public:
    explicit field_cursor(platform::text_lines::span line) noexcept
        : p_(line.first), last_(line.last) {}

    // Moves to the start of the next field; false when the line has no more.
    bool seek_field(char delimiter) noexcept {
        while (p_ != last_ && *p_ == delimiter)
            ++p_;
        return p_ != last_ && *p_ != '\n';
    }

    // Ends the current field at its delimiter, searching from `from` inside
    // the field; false when the field ran to the end of the line instead.
    bool close_field(const char* from, char delimiter) noexcept {
        p_ = from;
        while (p_ != last_ && *p_ != delimiter && *p_ != '\n')
            ++p_;
        if (p_ == last_ || *p_ == '\n') return false;
        ++p_;
        return true;
    }

    const char* at() const noexcept { return p_; }
    const char* last() const noexcept { return last_; }

  private:
    const char* p_;
    const char* last_;
};

float next_coordinate(field_cursor& fields) noexcept {
    if (!fields.seek_field(';')) return 0.0f;
    const auto number = parse_line_decimal(fields.at(), fields.last());
    fields.close_field(number.next, ';');
    return number.value;
}

count next_index(field_cursor& fields) noexcept {
    if (!fields.seek_field(',')) return 0;
    const auto number = parse_line_integer(fields.at(), fields.last());
    fields.close_field(number.next, ',');
    return number.value;
}

// The lines exporters write, -12.345678;0.654321;99.000001;, and
// 3;0,1,2;, are taken in one pass without the field machinery. Where a line
// strays from that form in any way it is left to the general way, which gives
// the same values for these lines; so this is purely a shortcut.
template <class T>
struct plain_line {
    const char* end;  // nullptr when the line is in another form
    T value;
};

MESH_CONVERT_HOT_INLINE plain_line<vertex> plain_vertex(const char* p, const char* last) noexcept {
    // The three numbers and their ';' fit well inside the line, so none of
    // them needs checking against its end.
    if (last - p < 3 * (digit_words::plain_room + 1)) return {};
    // A ';' straight after each number rules out more digits and an exponent.
    const auto x = digit_words::plain_decimal(p);
    if (x.end == nullptr || *x.end != ';') return {};
    const auto y = digit_words::plain_decimal(x.end + 1);
    if (y.end == nullptr || *y.end != ';') return {};
    const auto z = digit_words::plain_decimal(y.end + 1);
    if (z.end == nullptr || *z.end != ';') return {};
    return {z.end + 1, {x.value, y.value, z.value}};
}

MESH_CONVERT_HOT_INLINE plain_line<face> plain_face(const char* p, const char* last) noexcept {
    if (last - p < 2 + 3 * (digit_words::plain_room + 1)) return {};
    // One digit and ';' for the index count, then the indices with ',' between.
    if (static_cast<unsigned>(p[0] - '0') > 9 || p[1] != ';') return {};
    const auto a = digit_words::plain_integer(p + 2);
    if (a.end == nullptr || *a.end != ',') return {};
    const auto b = digit_words::plain_integer(a.end + 1);
    if (b.end == nullptr || *b.end != ',') return {};
    const auto c = digit_words::plain_integer(b.end + 1);
    if (c.end == nullptr || static_cast<unsigned>(*c.end - '0') <= 9) return {};
    return {c.end,
            {static_cast<count>(a.value & 0xffffu), static_cast<count>(b.value & 0xffffu),
             static_cast<count>(c.value & 0xffffu)}};
}

// Exporters often indent the lists; blanks before the first number change
// nothing, since the first field starts at the line's start.
const char* skip_indent(const char* p) noexcept {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Lines not in the plain form: indented plain lines, then the general way.
// They hand back where reading stopped rather than telling the line source,
// which would make it escape the hot loop and live in memory.
MESH_CONVERT_COLD plain_line<vertex> other_vertex(platform::text_lines::span line) noexcept {
    if (const auto plain = plain_vertex(skip_indent(line.first), line.last); plain.end != nullptr) {
        return plain;
    }
    field_cursor fields(line);
    vertex v;
    v.x = next_coordinate(fields);
    v.y = next_coordinate(fields);
    v.z = next_coordinate(fields);
    return {fields.at(), v};
}

MESH_CONVERT_COLD plain_line<face> other_face(platform::text_lines::span line) noexcept {
    if (const auto plain = plain_face(skip_indent(line.first), line.last); plain.end != nullptr) {
        return plain;
    }
    field_cursor fields(line);
    face f{0, 0, 0};
    // The face's own index count is passed over; its indices follow its ';'.
    if (fields.seek_field(';') && fields.close_field(fields.at(), ';')) {
        f.a = next_index(fields);
        f.b = next_index(fields);
        f.c = next_index(fields);
    }
    return {fields.at(), f};
}

}  // namespace

listing_reader::listing_reader(platform::byte_source& listing, std::size_t buffer_size) noexcept
    : lines_(listing, buffer_size) {}

std::optional<count> listing_reader::read_count_line() noexcept {
    const auto line = lines_.next_span();
    if (!line) return std::nullopt;
    const auto number = parse_line_integer(line.first, line.last);
    lines_.reached(number.next);
    return number.value;
}

std::optional<count> listing_reader::read_vertex_count() noexcept {
    return read_count_line();
}

std::optional<vertex> listing_reader::read_vertex() noexcept {
    const auto line = lines_.next_span();
    if (!line) return std::nullopt;
    auto plain = plain_vertex(line.first, line.last);
    if (plain.end == nullptr) plain = other_vertex(line);
    lines_.reached(plain.end);
    return plain.value;
}

std::optional<count> listing_reader::find_face_count() noexcept {
    while (const auto faces = read_count_line()) {
        if (*faces != 0) return faces;
    }
    return std::nullopt;
}

std::optional<face> listing_reader::read_face() noexcept {
    const auto line = lines_.next_span();
    if (!line) return std::nullopt;
    auto plain = plain_face(line.first, line.last);
    if (plain.end == nullptr) plain = other_face(line);
    lines_.reached(plain.end);
    return plain.value;
}

}  // namespace mesh
