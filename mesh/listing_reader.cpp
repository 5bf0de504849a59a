#include "mesh/listing_reader.h"

#include <type_traits>

#include "base/compiler.h"
#include "mesh/listing_numbers.h"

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
    explicit field_cursor(text::text_lines::span line) noexcept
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

}  // namespace

listing_reader::listing_reader(base::byte_source& listing, std::size_t buffer_size) noexcept
    : lines_(listing, buffer_size) {}

// Lines the kernel does not take. They hand back where reading stopped
// rather than telling the line source, which would make it escape the hot
// loop and live in memory.
template <class T>
MESH_CONVERT_NOINLINE listing_reader::line_values<T> listing_reader::general_line(
    text::text_lines::span line) noexcept {
    field_cursor fields(line);
    T value{};
    if constexpr (std::is_same_v<T, vertex>) {
        value.x = next_coordinate(fields);
        value.y = next_coordinate(fields);
        value.z = next_coordinate(fields);
    } else if (fields.seek_field(';') && fields.close_field(fields.at(), ';')) {
        // The face's own index count is passed over; its indices follow its ';'.
        value.a = next_index(fields);
        value.b = next_index(fields);
        value.c = next_index(fields);
    }
    return {fields.at(), value};
}

template listing_reader::line_values<vertex> listing_reader::general_line(
    text::text_lines::span) noexcept;
template listing_reader::line_values<face> listing_reader::general_line(
    text::text_lines::span) noexcept;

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

std::optional<count> listing_reader::find_face_count() noexcept {
    while (const auto faces = read_count_line()) {
        if (*faces != 0) return faces;
    }
    return std::nullopt;
}

}  // namespace mesh
