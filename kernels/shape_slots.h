#pragma once

// The shape slots of a pass. A kernel that keeps shapes
// (mesh::shape_keeping_line_type) reads a line by a shape met before, kept
// in a slot that the line's bytes pick. Any other line is read in full, and
// its shape is kept for the lines after it.
//
// The slots come in pairs. The pair is a hash of the places of the non-digit
// bytes among the line's first 32, up to the line feed; for a vertex line,
// the places of the minus signs count too, so that an exponent's '-' and '+'
// differ. All lines of one shape have the same places, so every mix of index
// widths, signs and integer widths picks a pair of its own, short of hash
// collisions. The first shape met in a pair stays in the first slot, which
// is tried first; any later shape replaces the one in the second slot. By
// the odds, the first shape met in a pair is the pair's most common, and
// neither try costs a store.
//
// An empty slot is all zeros, and the slots come from zeroed pages, so no
// instruction marks a slot empty. Only a line whose first bytes are all NUL
// passes an empty slot's range test, so the one pair that such a line picks
// starts with the shapes of real lines (Lines::seed_empty_pair()).
//
// 512 pairs keep the 125 shapes of faces whose indices are 1 to 5 digits
// wide, with few pairs meeting a third shape, which is then read in full on
// every line: 256 pairs read such faces at 1.22 times the instructions of
// faces of one width, 512 pairs at 1.07 (bench/line_costs).

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "base/compiler.h"
#include "base/malloc_memory.h"
#include "mesh/line_type.h"
#include "mesh/mesh_types.h"

namespace kernels::shape_slots {

inline constexpr unsigned count = 1024;
inline constexpr unsigned pair_bits = std::countr_zero(count / 2);

// The pair of a line, from bit masks of the line's first 32 bytes: the
// non-digits, the minus signs among them, and the line feeds.
MESH_CONVERT_HOT_INLINE unsigned pair_of(std::uint32_t others, std::uint32_t minuses,
                                         std::uint32_t line_feeds) noexcept {
    // A minus is a non-digit already, so the xor marks the digit after each
    // minus as well: an exponent's '-' and '+' then give other places.
    const std::uint32_t places = (others ^ minuses << 1) & (line_feeds ^ (line_feeds - 1));
    return (places * 0x9e3779b1u) >> (32 - pair_bits);  // the high bits of a Fibonacci hash
}

// Reads each line of a run by the slots of its line type T, kept for the
// whole pass. Each way to a value hands the value on by itself, so that no
// value has to be merged from several in memory.
template <mesh::shape_keeping_line_type Lines, class T>
class slot_reader {
  public:
    using value_type = T;
    using shape = std::conditional_t<std::is_same_v<T, mesh::face>, typename Lines::face_shape,
                                     typename Lines::vertex_shape>;

    explicit slot_reader(shape* slots) noexcept : slots_(slots) {}

    // False where there was no memory for the slots: then no line is read
    // in a run.
    bool ready() const noexcept { return slots_ != nullptr; }

    // The line from `first`, short of `limit`, handed to `put`, whose answer
    // comes back in `more`; where the line ended, or nullptr where the line
    // is not in the kernel's own form.
    template <class Put>
    MESH_CONVERT_HOT_INLINE const char* read(const char* first, const char* limit, Put& put,
                                             bool& more) const noexcept {
        shape* const pair = slots_ + 2 * Lines::shape_pair(first, static_cast<const T*>(nullptr));
        if (T value; const char* const end = Lines::read_by_shape(first, pair[0], value)) {
            more = put(value);
            return end;
        }
        if (T value; const char* const end = Lines::read_by_shape(first, pair[1], value)) {
            more = put(value);
            return end;
        }
        T value;
        const char* const end =
            Lines::read_own_form(first, limit, value, pair[Lines::has_shape(pair[0]) ? 1 : 0]);
        if (end != nullptr) more = put(value);
        return end;
    }

  private:
    shape* slots_;
};

}  // namespace kernels::shape_slots

namespace kernels {

// Reads each line of a run in the kernel's own form, for a kernel that
// keeps no shapes.
template <mesh::line_type Lines, class T>
struct own_form_reader {
    using value_type = T;

    bool ready() const noexcept { return true; }

    template <class Put>
    MESH_CONVERT_HOT_INLINE const char* read(const char* first, const char* limit, Put& put,
                                             bool& more) const noexcept {
        T value;
        const char* const end = Lines::read_own_form(first, limit, value);
        if (end != nullptr) more = put(value);
        return end;
    }
};

// The shapes a pass keeps, with a reader of runs for each line type.
template <mesh::line_type Lines>
class kept_shapes {
  public:
    template <class T>
    own_form_reader<Lines, T> run_reader() const noexcept {
        return {};
    }
};

template <mesh::shape_keeping_line_type Lines>
class kept_shapes<Lines> {
  public:
    kept_shapes() noexcept {
        if (slots* const s = slots_.get())
            Lines::seed_empty_pair(s->vertices.data(), s->faces.data());
    }

    template <class T>
    shape_slots::slot_reader<Lines, T> run_reader() const noexcept {
        slots* const s = slots_.get();
        if constexpr (std::is_same_v<T, mesh::face>)
            return shape_slots::slot_reader<Lines, T>(s == nullptr ? nullptr : s->faces.data());
        else
            return shape_slots::slot_reader<Lines, T>(s == nullptr ? nullptr : s->vertices.data());
    }

  private:
    struct slots {
        std::array<typename Lines::vertex_shape, shape_slots::count> vertices;
        std::array<typename Lines::face_shape, shape_slots::count> faces;
    };
    base::zeroed_object<slots> slots_;
};

}  // namespace kernels
