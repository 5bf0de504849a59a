#pragma once

// The NEON kernels of ARM64, where NEON is always there, so that they are
// chosen on every such processor. 16-byte compares give a line's bit masks.
// A vertex field is then read as the AVX2 kernel reads it, in the window of
// sixteen bytes that ends with its ';', checked by byte class against a row
// of field_rows.h and its digits gathered by one table lookup; a face line's
// masks are checked by line_form.h. The numbers are weighed in pairs, quads
// and whole in vector lanes.

#include "base/target.h"

#if MESH_CONVERT_AARCH64

#include <arm_neon.h>

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "base/compiler.h"
#include "kernels/field_rows.h"
#include "kernels/line_form.h"
#include "kernels/portable.h"
#include "kernels/read_margins.h"
#include "kernels/vector_lines.h"
#include "mesh/digit_words.h"
#include "mesh/mesh_types.h"

namespace mesh::neon {

MESH_CONVERT_HOT_INLINE uint8x16_t load16(const char* p) noexcept {
    return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
}

// Up to 64 bytes of a line, as many as its form can reach; lanes past them
// are zero, which is in no byte class.
template <int parts>
struct line_bytes {
    uint8x16_t part[4];
};

template <int parts>
MESH_CONVERT_HOT_INLINE line_bytes<parts> load_line(const char* p) noexcept {
    line_bytes<parts> bytes;
    for (int i = 0; i != 4; ++i)
        bytes.part[i] = i < parts ? load16(p + 16 * i) : vdupq_n_u8(0);
    return bytes;
}

template <int parts>
MESH_CONVERT_HOT_INLINE line_bytes<parts> equal(const line_bytes<parts>& bytes, char c) noexcept {
    line_bytes<parts> matches;
    for (int i = 0; i != 4; ++i)
        matches.part[i] = vceqq_u8(bytes.part[i], vdupq_n_u8(static_cast<std::uint8_t>(c)));
    return matches;
}

template <int parts>
MESH_CONVERT_HOT_INLINE line_bytes<parts> digits(const line_bytes<parts>& bytes) noexcept {
    line_bytes<parts> matches;
    for (int i = 0; i != 4; ++i)
        matches.part[i] = vcltq_u8(vsubq_u8(bytes.part[i], vdupq_n_u8('0')), vdupq_n_u8(10));
    return matches;
}

// NEON has no byte mask instruction. Each lane keeps its own bit of eight,
// and three rounds of pairwise adds fold 64 lanes into the eight bytes of a
// mask; the last round folds two classes at once, one in each half.
template <int parts>
MESH_CONVERT_HOT_INLINE uint8x16_t quarter_sums(const line_bytes<parts>& matches) noexcept {
    const uint8x16_t bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t kept[4];
    for (int i = 0; i != 4; ++i)
        kept[i] = vandq_u8(matches.part[i], bits);
    return vpaddq_u8(vpaddq_u8(kept[0], kept[1]), vpaddq_u8(kept[2], kept[3]));
}

struct mask_pair {
    std::uint64_t first;
    std::uint64_t second;
};

template <int parts>
MESH_CONVERT_HOT_INLINE mask_pair masks_of(const line_bytes<parts>& first,
                                           const line_bytes<parts>& second) noexcept {
    const uint64x2_t both =
        vreinterpretq_u64_u8(vpaddq_u8(quarter_sums(first), quarter_sums(second)));
    return {vgetq_lane_u64(both, 0), vgetq_lane_u64(both, 1)};
}

template <int parts>
MESH_CONVERT_HOT_INLINE std::uint64_t mask_of(const line_bytes<parts>& matches) noexcept {
    const uint8x16_t sums = quarter_sums(matches);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
}

// Eight digits in each half, the first the most significant, to one value in
// each 64-bit lane.
MESH_CONVERT_HOT_INLINE uint64x2_t eight_digit_values(uint8x16_t digits) noexcept {
    const uint8x16_t tens_and_ones = {10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1};
    const uint16x8_t hundreds_and_ones = {100, 1, 100, 1, 100, 1, 100, 1};
    const uint32x4_t ten_thousands_and_ones = {10000, 1, 10000, 1};
    const uint16x8_t pairs = vpaddlq_u8(vmulq_u8(digits, tens_and_ones));
    const uint32x4_t quads = vpaddlq_u16(vmulq_u16(pairs, hundreds_and_ones));
    return vpaddlq_u32(vmulq_u32(quads, ten_thousands_and_ones));
}

// The byte classes of field_rows.h.
struct neon_constants {
    std::array<std::uint8_t, 16> low_nibble_classes =
        field_rows::every_row(field_rows::class_of_low_nibble, std::make_index_sequence<16>{});
    std::array<std::uint8_t, 16> high_nibble_classes =
        field_rows::every_row(field_rows::class_of_high_nibble, std::make_index_sequence<16>{});
};

inline constexpr neon_constants neon_table{};

MESH_CONVERT_HOT_INLINE uint8x16_t row(const field_rows::row16& r) noexcept {
    return vld1q_u8(r.values);
}

MESH_CONVERT_HOT_INLINE uint8x16_t classes_of(uint8x16_t bytes, const neon_constants& k) noexcept {
    const uint8x16_t low =
        vqtbl1q_u8(vld1q_u8(k.low_nibble_classes.data()), vandq_u8(bytes, vdupq_n_u8(0x0f)));
    return vandq_u8(low, vqtbl1q_u8(vld1q_u8(k.high_nibble_classes.data()), vshrq_n_u8(bytes, 4)));
}

// A field's window checked against its row, and its sixteen places gathered
// as digits, the high eight and the low eight each to one value.
struct field_reading {
    uint8x16_t checked;
    uint64x2_t halves;
};

MESH_CONVERT_HOT_INLINE field_reading read_field(const char* semicolon,
                                                 const field_rows::field_entry& e,
                                                 unsigned blank_first,
                                                 const neon_constants& k) noexcept {
    static_assert(15 <= read_margins::reach_before);
    const uint8x16_t window = load16(semicolon - 15);
    const uint8x16_t checked = vandq_u8(classes_of(window, k), row(e.classes[blank_first]));
    const uint8x16_t places = vqtbl1q_u8(vqsubq_u8(window, vdupq_n_u8('0')), row(e.places));
    return {checked, eight_digit_values(places)};
}

MESH_CONVERT_HOT_INLINE std::uint32_t sign_bit(char first) noexcept {
    return std::uint32_t{first == '-'} << 31;
}

// Each field read in the window that ends at its ';', against the row that
// the first field's counts of decimals and exponent digits and its own
// length pick. Below 2^53 the mantissa, its high half's product and the sum
// are exact, as are 10^d and each exponent's power of ten within 10^22: the
// one division or multiplication rounds as the general way does, and the
// conversion to float as its cast. The signs go on last; rounding is the
// same on both sides of zero, and a minus before zero gives negative zero.
// The plain form is tried first and alone, so that the lines of most
// listings do not pay for looking for an exponent.
template <bool with_exponent>
MESH_CONVERT_HOT_INLINE const char* read_vertex_line(const char* first, const char* last,
                                                     vertex& out) noexcept {
    using field_rows::longest_field;
    const neon_constants& k = neon_table;
    const char* const p = line_form::skip_indent(first);
    // Three fields of at most fifteen bytes and their ';' within 48.
    const auto bytes = load_line<3>(p);
    const auto [semicolon, point] = masks_of(equal(bytes, ';'), equal(bytes, '.'));
    unsigned letter_e = 0;
    if constexpr (with_exponent) {
        const auto [small, capital] = masks_of(equal(bytes, 'e'), equal(bytes, 'E'));
        letter_e = static_cast<unsigned>(std::countr_zero(small | capital));
    }
    const auto f = field_rows::field_form_of<with_exponent>(
        semicolon, static_cast<unsigned>(std::countr_zero(point)), letter_e);
    if (!f.valid) return nullptr;
    const unsigned end1 = f.end[0], end2 = f.end[1], end3 = f.end[2];
    const unsigned decimals = f.decimals, exponent_digits = f.exponent_digits;
    // Where the line goes on from, its reader finds the line feed in a byte or two.
    const char* const end = p + end3 + 1;
    if (end >= last) return nullptr;
    const unsigned blank2 = p[end1 + 1] == ' ', blank3 = p[end2 + 1] == ' ';
    const field_rows::field_entry* const entries =
        &field_rows::tables
             .fields[field_rows::form_number(exponent_digits, decimals) * (longest_field + 1)];
    const auto x = read_field(p + end1, entries[f.length[0]], 0, k);
    const auto y = read_field(p + end2, entries[f.length[1]], blank2, k);
    const auto z = read_field(p + end3, entries[f.length[2]], blank3, k);
    if (vminvq_u8(vminq_u8(vminq_u8(x.checked, y.checked), z.checked)) == 0) return nullptr;

    const float64x2_t high = vcvtq_f64_u64(vzip1q_u64(x.halves, y.halves));
    const float64x2_t low = vcvtq_f64_u64(vzip2q_u64(x.halves, y.halves));
    const float64x2_t xy_mantissas = vaddq_f64(vmulq_f64(high, vdupq_n_f64(1e8)), low);
    const double z_mantissa = static_cast<double>(vgetq_lane_u64(z.halves, 0)) * 1e8 +
                              static_cast<double>(vgetq_lane_u64(z.halves, 1));
    float32x2_t xy;
    float z_value;
    if constexpr (with_exponent) {
        const unsigned px = field_rows::offset_power(p + end1, exponent_digits, decimals);
        const unsigned py = field_rows::offset_power(p + end2, exponent_digits, decimals);
        const unsigned pz = field_rows::offset_power(p + end3, exponent_digits, decimals);
        if ((px >= field_rows::scale_powers) | (py >= field_rows::scale_powers) |
            (pz >= field_rows::scale_powers))
            return nullptr;
        const auto& t = field_rows::tables;
        const float64x2_t times = {t.times[px], t.times[py]};
        const float64x2_t over = {t.over[px], t.over[py]};
        xy = vcvt_f32_f64(vdivq_f64(vmulq_f64(xy_mantissas, times), over));
        z_value = static_cast<float>(z_mantissa * t.times[pz] / t.over[pz]);
    } else {
        const double scale = digit_words::exact_powers[decimals];
        xy = vcvt_f32_f64(vdivq_f64(xy_mantissas, vdupq_n_f64(scale)));
        z_value = static_cast<float>(z_mantissa / scale);
    }
    const std::uint32_t signs[3] = {sign_bit(p[0]), sign_bit(p[end1 + 1 + blank2]),
                                    sign_bit(p[end2 + 1 + blank3])};
    out = {std::bit_cast<float>(std::bit_cast<std::uint32_t>(vget_lane_f32(xy, 0)) | signs[0]),
           std::bit_cast<float>(std::bit_cast<std::uint32_t>(vget_lane_f32(xy, 1)) | signs[1]),
           std::bit_cast<float>(std::bit_cast<std::uint32_t>(z_value) | signs[2])};
    return end;
}

MESH_CONVERT_HOT_INLINE const char* neon_vertex(const char* first, const char* last,
                                                vertex& out) noexcept {
    return read_vertex_line<false>(first, last, out);
}

// Kept out of the line loop, whose registers it would otherwise share.
MESH_CONVERT_NOINLINE inline const char* neon_exponent_vertex(const char* first, const char* last,
                                                              vertex& out) noexcept {
    return read_vertex_line<true>(first, last, out);
}

// The slot of a line's shape (line_form::face_shape_slot()), from the digit
// and line feed masks of its first 32 bytes, folded together.
MESH_CONVERT_HOT_INLINE unsigned face_shape_slot(const char* first) noexcept {
    const uint8x16_t bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t b0 = load16(first), b1 = load16(first + 16);
    const auto digits = [&bits](uint8x16_t b) {
        return vandq_u8(vcltq_u8(vsubq_u8(b, vdupq_n_u8('0')), vdupq_n_u8(10)), bits);
    };
    const auto feeds = [&bits](uint8x16_t b) {
        return vandq_u8(vceqq_u8(b, vdupq_n_u8('\n')), bits);
    };
    const uint8x16_t sums =
        vpaddq_u8(vpaddq_u8(digits(b0), digits(b1)), vpaddq_u8(feeds(b0), feeds(b1)));
    const std::uint64_t masks = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
    return line_form::face_shape_slot(static_cast<std::uint32_t>(masks),
                                      static_cast<std::uint32_t>(masks >> 32));
}

// An index's window is the eight bytes before the byte after it; its digits
// stand at the window's end, and the bytes before them are cleared.
MESH_CONVERT_HOT_INLINE uint8x8_t index_kept(unsigned length) noexcept {
    return vcreate_u8(~std::uint64_t{0} << (64 - 8 * length));
}

MESH_CONVERT_HOT_INLINE uint8x8_t index_digits(const char* after, unsigned length) noexcept {
    const uint8x8_t window = vld1_u8(reinterpret_cast<const std::uint8_t*>(after - 8));
    return vand_u8(vqsub_u8(window, vdup_n_u8('0')), index_kept(length));
}

// The face form's line, with `learn` told where its first number stands and
// where its indices do.
template <class Learn>
MESH_CONVERT_HOT_INLINE const char* read_neon_face(const char* first, const char* last, face& out,
                                                   Learn&& learn) noexcept {
    const char* const p = line_form::skip_indent(first);
    // Three indices of up to seven bytes and the line feed within 32.
    const auto bytes = load_line<2>(p);
    const auto [line_feed, comma] = masks_of(equal(bytes, '\n'), equal(bytes, ','));
    const auto [digit, blank] = masks_of(digits(bytes), equal(bytes, ' '));
    const line_form::face_masks m{digit, comma, blank, line_feed};
    const auto f = line_form::find_face_fields(m, p[1]);
    const char* const end = p + f.line_feed;
    if (!f.valid || end >= last) return nullptr;
    const uint64x2_t ab = eight_digit_values(vcombine_u8(index_digits(p + f.end[0], f.length[0]),
                                                         index_digits(p + f.end[1], f.length[1])));
    const uint64x2_t c =
        eight_digit_values(vcombine_u8(index_digits(p + f.end[2], f.length[2]), vdup_n_u8(0)));
    // Indices are taken modulo 2^16, as counts always have been.
    out = {static_cast<count>(vgetq_lane_u64(ab, 0)), static_cast<count>(vgetq_lane_u64(ab, 1)),
           static_cast<count>(vgetq_lane_u64(c, 0))};
    learn(p, f);
    return end;
}

MESH_CONVERT_HOT_INLINE const char* neon_face(const char* first, const char* last,
                                              face& out) noexcept {
    return read_neon_face(first, last, out, [](const char*, const line_form::face_layout&) {});
}

// A face line's shape, as avx2_face_shape keeps it: each of the first 32
// bytes less `low` must be at most `range`, and the digits are gathered from
// the line's places by two table lookups, whose places past the table read
// as zeros.
struct neon_face_shape {
    uint8x16_t low0, low1;
    uint8x16_t range0, range1;
    uint8x16_t places_ab;  // a's eight places, then b's
    uint8x16_t places_c;   // c's, then none
    unsigned line_feed;
};

MESH_CONVERT_HOT_INLINE neon_face_shape neon_empty_line_shape() noexcept {
    const uint8x16_t first_alone = {0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8x16_t line_feed_first = {'\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8x16_t none = vdupq_n_u8(0xff);
    return {line_feed_first, vdupq_n_u8(0), first_alone, none, none, none, 0};
}

// Each of an index's eight places, from the byte after it and its length.
MESH_CONVERT_HOT_INLINE uint8x8_t index_places(unsigned after, unsigned length) noexcept {
    const uint8x8_t places = {0, 1, 2, 3, 4, 5, 6, 7};
    return vbsl_u8(index_kept(length),
                   vadd_u8(places, vdup_n_u8(static_cast<std::uint8_t>(after - 8))),
                   vdup_n_u8(0xff));
}

MESH_CONVERT_HOT_INLINE neon_face_shape neon_shape_of(const char* first, const char* p,
                                                      const line_form::face_layout& f) noexcept {
    const auto indent = static_cast<unsigned>(p - first);
    const unsigned line_feed = indent + f.line_feed;
    if (line_feed >= 32) return neon_empty_line_shape();
    const uint8x16_t places = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const auto halves = [&](unsigned at, uint8x16_t& low, uint8x16_t& range) {
        const uint8x16_t b = load16(first + at);
        const uint8x16_t digits = vcltq_u8(vsubq_u8(b, vdupq_n_u8('0')), vdupq_n_u8(10));
        const uint8x16_t past =
            vcgtq_u8(vaddq_u8(places, vdupq_n_u8(static_cast<std::uint8_t>(at))),
                     vdupq_n_u8(static_cast<std::uint8_t>(line_feed)));
        low = vbicq_u8(vbslq_u8(digits, vdupq_n_u8('0'), b), past);
        range = vorrq_u8(vandq_u8(digits, vdupq_n_u8(9)), past);
    };
    neon_face_shape s;
    halves(0, s.low0, s.range0);
    halves(16, s.low1, s.range1);
    s.places_ab = vcombine_u8(index_places(indent + f.end[0], f.length[0]),
                              index_places(indent + f.end[1], f.length[1]));
    s.places_c = vcombine_u8(index_places(indent + f.end[2], f.length[2]), vdup_n_u8(0xff));
    s.line_feed = line_feed;
    return s;
}

MESH_CONVERT_HOT_INLINE const char* neon_face_keeping_shape(const char* first, const char* last,
                                                            face& out,
                                                            neon_face_shape& shape) noexcept {
    return read_neon_face(first, last, out, [&](const char* p, const line_form::face_layout& f) {
        shape = neon_shape_of(first, p, f);
    });
}

MESH_CONVERT_HOT_INLINE const char* neon_face_again(const char* first, const neon_face_shape& shape,
                                                    face& out) noexcept {
    // Digits less '0', every other byte of the shape 0.
    const uint8x16x2_t values = {vsubq_u8(load16(first), shape.low0),
                                 vsubq_u8(load16(first + 16), shape.low1)};
    const uint8x16_t strays =
        vorrq_u8(vqsubq_u8(values.val[0], shape.range0), vqsubq_u8(values.val[1], shape.range1));
    if (vmaxvq_u8(strays) != 0) return nullptr;
    const uint64x2_t ab = eight_digit_values(vqtbl2q_u8(values, shape.places_ab));
    const uint64x2_t c = eight_digit_values(vqtbl2q_u8(values, shape.places_c));
    out = {static_cast<count>(vgetq_lane_u64(ab, 0)), static_cast<count>(vgetq_lane_u64(ab, 1)),
           static_cast<count>(vgetq_lane_u64(c, 0))};
    return first + shape.line_feed;
}

}  // namespace mesh::neon

namespace mesh {

struct neon_lines : vector_lines<neon_lines> {
    MESH_CONVERT_HOT_INLINE static const char* own_vertex_line(const char* first, const char* last,
                                                               vertex& out) noexcept {
        if (const char* end = neon::neon_vertex(first, last, out)) return end;
        return neon::neon_exponent_vertex(first, last, out);
    }
    static const char* own_face_line(const char* first, const char* last, face& out) noexcept {
        return neon::neon_face(first, last, out);
    }
    // In a run, a face line of a shape met before is read by that shape
    // (neon::neon_face_shape).
    using face_shape = neon::neon_face_shape;
    static face_shape empty_face_shape() noexcept { return neon::neon_empty_line_shape(); }
    MESH_CONVERT_HOT_INLINE static unsigned face_shape_slot(const char* first) noexcept {
        return neon::face_shape_slot(first);
    }
    static const char* face_line_again(const char* first, const face_shape& shape,
                                       face& out) noexcept {
        return neon::neon_face_again(first, shape, out);
    }
    static const char* own_face_line(const char* first, const char* last, face& out,
                                     face_shape& shape) noexcept {
        return neon::neon_face_keeping_shape(first, last, out, shape);
    }
};

}  // namespace mesh

#endif
