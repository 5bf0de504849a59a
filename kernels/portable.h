#pragma once

// The kernel of every processor without one of its own, and the reader of
// every line a vector kernel's own form does not fit: the exporters' number
// forms a word of digits at a time (exporter_numbers.h), so that every kernel
// takes the same forms.

#include <cstdint>
#include <type_traits>

#include "base/compiler.h"
#include "kernels/exporter_numbers.h"
#include "kernels/line_form.h"
#include "mesh/digit_words.h"
#include "mesh/mesh_types.h"

namespace mesh {

// A face line's shape, as the vector kernels keep it (avx2_face_shape), a
// word of eight bytes at a time: each of the first 32 bytes, xor'd with the
// shape's, must be below 10 where the line before had a digit and 0 where
// it had any other byte up to its line feed. Adding 0x76 or 0x7f leaves the
// top bit clear just then; the top bit of the byte itself catches the rest,
// and a byte that carries into the next is a stray already.
struct portable_face_shape {
    std::uint64_t bytes[4];  // '0' for a digit, else the byte itself
    std::uint64_t carry[4];
    std::uint64_t kept[4];  // 0x80 in each byte up to the line feed
    unsigned start[3];      // each index's first digit
    unsigned shift[3];      // 8 times the bytes of a word short of its digits
    unsigned line_feed;
};

struct portable_lines {
    // Vertex lines are measured a tenth slower in runs, with the same
    // instructions: their long code spills the run's cursor onto the path
    // from one line to the next. Face lines are read in runs for their
    // shapes, which halve their time.
    template <class T>
    static constexpr bool reads_in_runs = std::is_same_v<T, face>;

    MESH_CONVERT_HOT_INLINE static const char* vertex_line(const char* first, const char* last,
                                                           vertex& out) noexcept {
        using namespace exporter_numbers;
        const char* const p = line_form::skip_indent(first);
        // The three numbers and their ';' fit well inside the line, so none of
        // them needs checking against its end; a line that could reach past
        // it goes the general way.
        if (last - p < 3 * (coordinate_room + 1)) return nullptr;
        // The second and third numbers start after the ';' found ahead of the
        // reading, so that the three readings need not wait on each other. A
        // ';' straight after each number rules out anything else in its field.
        const char* const second = p + first_mark<';'>(p) + 1;
        const char* const third = second + first_mark<';'>(second) + 1;
        const auto x = coordinate(p);
        const auto y = coordinate(second);
        const auto z = coordinate(third);
        if ((x.end != second - 1) | (y.end != third - 1) | (z.end == nullptr)) return nullptr;
        if (*z.end != ';') return nullptr;
        out = {x.value, y.value, z.value};
        return z.end + 1;
    }

    MESH_CONVERT_HOT_INLINE static const char* face_line(const char* first, const char* last,
                                                         face& out) noexcept {
        return read_face(first, last, out,
                         [](const char*, const char*, const char*, const char*) {});
    }
    // Its own forms are all of them.
    static const char* own_vertex_line(const char* first, const char* last, vertex& out) noexcept {
        return vertex_line(first, last, out);
    }
    static const char* own_face_line(const char* first, const char* last, face& out) noexcept {
        return face_line(first, last, out);
    }

    // In a run, a face line of the shape of the one before is read by that
    // shape.
    using face_shape = portable_face_shape;
    // Before any line is learnt, one that no line has.
    static face_shape empty_face_shape() noexcept {
        face_shape s{};
        s.kept[0] = 0x80;
        s.carry[0] = 0x80;
        return s;
    }
    MESH_CONVERT_HOT_INLINE static const char* face_line_again(const char* first,
                                                               const face_shape& shape,
                                                               face& out) noexcept {
        std::uint64_t strays = 0;
        for (int i = 0; i != 4; ++i) {
            const std::uint64_t e = digit_words::text_word(first + 8 * i) ^ shape.bytes[i];
            strays |= ((e + shape.carry[i]) | e) & shape.kept[i];
        }
        if (strays != 0) return nullptr;
        const auto index = [&](int i) noexcept {
            return static_cast<count>(digit_words::value8(
                digit_words::digit_bytes(first + shape.start[i]) << shape.shift[i]));
        };
        out = {index(0), index(1), index(2)};
        return first + shape.line_feed;
    }
    MESH_CONVERT_HOT_INLINE static const char* own_face_line(const char* first, const char* last,
                                                             face& out,
                                                             face_shape& shape) noexcept {
        return read_face(
            first, last, out,
            [first, &shape](const char* a, const char* b, const char* c, const char* end) {
                shape = shape_of(first, a, b, c, end);
            });
    }

  private:
    // `learn` is told where each index starts, after its ';' or ',', and
    // where the third ends.
    template <class Learn>
    MESH_CONVERT_HOT_INLINE static const char* read_face(const char* first, const char* last,
                                                         face& out, Learn&& learn) noexcept {
        using namespace exporter_numbers;
        const char* const p = line_form::skip_indent(first);
        if (last - p < 2 + 3 * (index_room + 1)) return nullptr;
        // One digit and ';' for the index count, then the indices with ','
        // between, found ahead of the reading as a vertex line's ';' are.
        if (!is_digit(p[0]) || p[1] != ';') return nullptr;
        const char* const second = p + 2 + first_mark<','>(p + 2) + 1;
        const char* const third = second + first_mark<','>(second) + 1;
        const auto a = index(p + 2);
        const auto b = index(second);
        const auto c = index(third);
        if ((a.end != second - 1) | (b.end != third - 1)) return nullptr;
        // More digits than the word held would be part of the index.
        if (c.end == nullptr || is_digit(*c.end)) return nullptr;
        out = {static_cast<count>(a.value), static_cast<count>(b.value),
               static_cast<count>(c.value)};
        learn(p + 2, second, third, c.end);
        return c.end;
    }

    // The shape of a face line read in the form, whose indices start at a, b
    // and c, each after its ';' or ',', and whose third index ends at `end`;
    // or one that no line has where the line feed is not among its first 32
    // bytes.
    static face_shape shape_of(const char* first, const char* a, const char* b, const char* c,
                               const char* end) noexcept {
        const char* line_feed = end;
        while (*line_feed != '\n' && line_feed - first < 32)
            ++line_feed;
        if (line_feed - first >= 32) return empty_face_shape();
        face_shape s;
        const auto lf = static_cast<unsigned>(line_feed - first);
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        for (unsigned i = 0; i != 4; ++i) {
            const std::uint64_t d = digit_words::digit_bytes(first + 8 * i);
            const std::uint64_t digits = (~((d + 0x76 * ones) | d) >> 7) & ones;
            s.bytes[i] = (d & ~(digits * 0xff)) ^ 0x30 * ones;
            s.carry[i] = 0x7f * ones ^ digits * 0x09;
            s.kept[i] = lf < 8 * i        ? 0
                        : lf >= 8 * i + 7 ? 0x80 * ones
                                          : (0x80 * ones) >> (8 * (8 * i + 7 - lf));
        }
        const auto index = [&](unsigned i, const char* from, const char* to) {
            from += *from == ' ';
            s.start[i] = static_cast<unsigned>(from - first);
            s.shift[i] = static_cast<unsigned>(8 * (8 - (to - from)));
        };
        index(0, a, b - 1);
        index(1, b, c - 1);
        index(2, c, end);
        s.line_feed = lf;
        return s;
    }
};

}  // namespace mesh
