#pragma once

// The kernel of every processor without one of its own, and the reader of
// every line a vector kernel's own form does not fit: the exporters' number
// forms a word of digits at a time (exporter_numbers.h), so that every kernel
// takes the same forms.

#include <bit>
#include <cstdint>
#include <type_traits>

#include "base/compiler.h"
#include "kernels/generic/line_form.h"
#include "kernels/portable/exporter_numbers.h"
#include "mesh/digit_words.h"
#include "mesh/mesh_types.h"

namespace kernels {

struct portable_lines {
    // Vertex lines are read one by one: in runs they measured as fast or a
    // tenth slower, their long code spilling the run's cursor onto the path
    // from one line to the next. Face lines are read in runs, a fourteenth
    // faster. No face shape is kept: a word at a time, telling a line's slot
    // (shape_slots::pair_of()) costs as much as reading it afresh.
    template <class T>
    static constexpr bool reads_in_runs = std::is_same_v<T, mesh::face>;

    // Every form alike, each number by the reader of every exporter's form:
    // a word for the six-decimal form tried first made that form 6 % cheaper
    // and every other one a third dearer.
    MESH_CONVERT_HOT_INLINE static const char* read_line(const char* first, const char* last,
                                                         mesh::vertex& out) noexcept {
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
        return any_vertex(p, second, third, out);
    }

    MESH_CONVERT_HOT_INLINE static const char* read_line(const char* first, const char* last,
                                                         mesh::face& out) noexcept {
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
        out = {static_cast<mesh::count>(a.value), static_cast<mesh::count>(b.value),
               static_cast<mesh::count>(c.value)};
        return c.end;
    }

    // Its own forms are all of them.
    template <class T>
    static const char* read_own_form(const char* first, const char* last, T& out) noexcept {
        return read_line(first, last, out);
    }

  private:
    // Any exporter's form, its second and third numbers at `second` and
    // `third`.
    MESH_CONVERT_HOT_INLINE static const char* any_vertex(const char* p, const char* second,
                                                          const char* third,
                                                          mesh::vertex& out) noexcept {
        using namespace exporter_numbers;
        const auto x = coordinate(p);
        const auto y = coordinate(second);
        const auto z = coordinate(third);
        if ((x.end != second - 1) | (y.end != third - 1) | (z.end == nullptr)) return nullptr;
        if (*z.end != ';') return nullptr;
        out = {x.value, y.value, z.value};
        return z.end + 1;
    }
};

}  // namespace kernels
