#pragma once

// The kernel of every processor without one of its own, and the reader of
// every line a vector kernel's own form does not fit: the exporters' number
// forms a word of digits at a time (exporter_numbers.h), so that every kernel
// takes the same forms.

#include <bit>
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
    // Vertex lines are read one by one: in runs they measured as fast or a
    // tenth slower, their long code spilling the run's cursor onto the path
    // from one line to the next. Face lines are read in runs for their
    // shapes, which halve their time.
    template <class T>
    static constexpr bool reads_in_runs = std::is_same_v<T, face>;

    MESH_CONVERT_HOT_INLINE static const char* vertex_line(const char* first, const char* last,
                                                           vertex& out) noexcept {
        return read_vertex<true>(first, last, out);
    }
    // The same for a vector kernel, whose own form has taken six decimals
    // already.
    MESH_CONVERT_HOT_INLINE static const char* other_vertex_line(const char* first,
                                                                 const char* last,
                                                                 vertex& out) noexcept {
        return read_vertex<false>(first, last, out);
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
    template <bool six_decimals_first>
    MESH_CONVERT_HOT_INLINE static const char* read_vertex(const char* first, const char* last,
                                                           vertex& out) noexcept {
        using namespace exporter_numbers;
        const char* const p = line_form::skip_indent(first);
        // The three numbers and their ';' fit well inside the line, so none of
        // them needs checking against its end; a line that could reach past
        // it goes the general way.
        if (last - p < 3 * (coordinate_room + 1)) return nullptr;
        // The ';' after each number, found ahead of the reading: the numbers
        // need not wait on one another, nor the next line on them. A ';'
        // straight after each number rules out anything else in its field.
        const std::uint32_t ends = mark_bits<';'>(p);
        if (ends == 0) return nullptr;
        const std::uint32_t after1 = ends & (ends - 1);
        const char* const second = p + std::countr_zero(ends) + 1;
        if (after1 == 0) return any_vertex(p, second, second + first_mark<';'>(second) + 1, out);
        const char* const third = p + std::countr_zero(after1) + 1;
        if constexpr (six_decimals_first) {
            // Three numbers of six decimals end by byte 32.
            const std::uint32_t after2 = after1 & (after1 - 1);
            const char* const end = after2 != 0 ? p + std::countr_zero(after2) : p + 32;
            const auto x = six_decimals(p, second - 1);
            const auto y = six_decimals(second, third - 1);
            const auto z = six_decimals(third, end);
            if (x.valid & y.valid & z.valid & (*end == ';')) {
                out = {x.value, y.value, z.value};
                return end + 1;
            }
        }
        return any_vertex(p, second, third, out);
    }

    // A number of one or two digits, '.' and six decimals, with an optional
    // minus, from `start` to its ';' at `end`: the form most exporters write,
    // read in one word. Its mantissa is below 10^8 and its divisor 10^6,
    // both exact doubles, so the one division rounds as the general way's.
    struct plain_field {
        bool valid;
        float value;
    };
    MESH_CONVERT_HOT_INLINE static plain_field six_decimals(const char* start,
                                                            const char* end) noexcept {
        const std::uint32_t negative = *start == '-';
        const auto digits = static_cast<std::size_t>(end - start) - negative;
        // The units, the point and the decimals, the point as a zero digit.
        const std::uint64_t low = digit_words::digit_bytes(end - 8) ^ std::uint64_t{'.' ^ '0'} << 8;
        // Bytes other than digits, and anything but the point before the
        // decimals, which alone xors to 0 there.
        const std::uint64_t strays = digit_words::non_digits(low) | (low & 0xff00);
        const std::uint64_t tens = static_cast<unsigned char>(end[-9] - '0');
        const std::uint64_t has_tens = digits == 9;
        const bool valid = (strays == 0) & (digits - 8 <= 1) & ((has_tens == 0) | (tens < 10));
        // The units stand for tens in the word's reading, above a zero. The
        // tens go in by a mask: as a choice, a branch that a listing's mix of
        // one and two digits mispredicts.
        const std::uint64_t units = low & 0xff;
        const std::uint64_t mantissa =
            digit_words::value8(low) - units * 9000000 + (tens * 10000000 & (0 - has_tens));
        const auto rounded = std::bit_cast<std::uint32_t>(
            static_cast<float>(static_cast<double>(static_cast<std::int64_t>(mantissa)) / 1e6));
        return {valid, std::bit_cast<float>(rounded | negative << 31)};
    }

    // Any exporter's form, its second and third numbers at `second` and
    // `third`.
    MESH_CONVERT_HOT_INLINE static const char* any_vertex(const char* p, const char* second,
                                                          const char* third, vertex& out) noexcept {
        using namespace exporter_numbers;
        const auto x = coordinate(p);
        const auto y = coordinate(second);
        const auto z = coordinate(third);
        if ((x.end != second - 1) | (y.end != third - 1) | (z.end == nullptr)) return nullptr;
        if (*z.end != ';') return nullptr;
        out = {x.value, y.value, z.value};
        return z.end + 1;
    }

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
            const std::uint64_t digits = (~digit_words::non_digits(d) >> 7) & ones;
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
