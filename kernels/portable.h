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

struct portable_lines {
    // Vertex lines are read one by one: in runs they measured as fast or a
    // tenth slower, their long code spilling the run's cursor onto the path
    // from one line to the next. Face lines are read in runs, a fourteenth
    // faster. No face shape is kept: a word at a time, telling a line's slot
    // (line_form::face_shape_slot()) costs as much as reading it afresh.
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
        return read_face(first, last, out);
    }
    // Its own forms are all of them.
    static const char* own_vertex_line(const char* first, const char* last, vertex& out) noexcept {
        return vertex_line(first, last, out);
    }
    static const char* own_face_line(const char* first, const char* last, face& out) noexcept {
        return face_line(first, last, out);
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

    MESH_CONVERT_HOT_INLINE static const char* read_face(const char* first, const char* last,
                                                         face& out) noexcept {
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
        return c.end;
    }
};

}  // namespace mesh
