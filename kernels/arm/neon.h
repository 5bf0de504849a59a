#pragma once

// The NEON kernel of ARM64, where NEON is always there, so that it is
// chosen on every such processor: the line readers of vector_lines.inc over
// NEON's primitives, a lane to each 16-byte register, its byte moves table
// lookups. The baseline target, so no region is needed.

#include "base/target.h"

#if MESH_CONVERT_AARCH64

#include <arm_neon.h>

#include <bit>
#include <cstdint>

#include "base/compiler.h"
#include "kernels/generic/field_rows.h"
#include "kernels/generic/line_form.h"
#include "kernels/portable/portable.h"
#include "kernels/read_margins.h"
#include "kernels/shape_slots.h"
#include "mesh/digit_words.h"
#include "mesh/mesh_types.h"

namespace kernels::neon {

struct doubles {
    float64x2_t xy;
    double z;
};

// Where a and b, then c take their places from among the line's first 32
// bytes; a place past them reads as zero.
struct index_gather {
    uint8x16_t ab;
    uint8x16_t c;
};

using line_form::mask_pair;

// The lane primitives of lane_pairs.inc.
using lane = uint8x16_t;

MESH_CONVERT_HOT_INLINE lane lane_load(const void* p) noexcept {
    return vld1q_u8(static_cast<const std::uint8_t*>(p));
}
template <std::uint8_t value>
MESH_CONVERT_HOT_INLINE lane lane_splat() noexcept {
    return vdupq_n_u8(value);
}
MESH_CONVERT_HOT_INLINE lane lane_and(lane a, lane b) noexcept {
    return vandq_u8(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_or(lane a, lane b) noexcept {
    return vorrq_u8(a, b);
}
// ~a & b, in the order of x86's andnot: NEON's bic clears its second operand's bits.
MESH_CONVERT_HOT_INLINE lane lane_andnot(lane a, lane b) noexcept {
    return vbicq_u8(b, a);
}
MESH_CONVERT_HOT_INLINE lane lane_select(lane where, lane a, lane b) noexcept {
    return vbslq_u8(where, a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_min_u8(lane a, lane b) noexcept {
    return vminq_u8(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_sub_u8(lane a, lane b) noexcept {
    return vsubq_u8(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_sub_sat_u8(lane a, lane b) noexcept {
    return vqsubq_u8(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_shuffle(lane table, lane control) noexcept {
    return vqtbl1q_u8(table, control);
}
MESH_CONVERT_HOT_INLINE lane lane_equal(lane a, lane b) noexcept {
    return vceqq_u8(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_non_digits(lane b) noexcept {
    return vcgtq_u8(vsubq_u8(b, vdupq_n_u8('0')), vdupq_n_u8(9));
}
MESH_CONVERT_HOT_INLINE lane lane_classes(lane b) noexcept {
    const field_rows::row_tables& t = field_rows::tables;
    const uint8x16_t low =
        vqtbl1q_u8(vld1q_u8(t.low_nibble_classes.values), vandq_u8(b, vdupq_n_u8(0x0f)));
    return vandq_u8(low, vqtbl1q_u8(vld1q_u8(t.high_nibble_classes.values), vshrq_n_u8(b, 4)));
}

}  // namespace kernels::neon

#define MESH_CONVERT_KERNEL neon
#include "kernels/generic/lane_pairs.inc"

namespace kernels::neon {

MESH_CONVERT_HOT_INLINE bool has_zero(bytes b) noexcept {
    return vminvq_u8(vminq_u8(b.low, b.high)) == 0;
}
MESH_CONVERT_HOT_INLINE bool all_zero(bytes b) noexcept {
    return vmaxvq_u8(vorrq_u8(b.low, b.high)) == 0;
}

// NEON has no byte mask instruction. Each lane keeps its own bit of eight,
// and rounds of pairwise adds fold the lanes into the bytes of a mask; two
// masks fold at once, one in each half.
MESH_CONVERT_HOT_INLINE uint8x16_t half_sums(bytes matches) noexcept {
    const uint8x16_t bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    return vpaddq_u8(vandq_u8(matches.low, bits), vandq_u8(matches.high, bits));
}
MESH_CONVERT_HOT_INLINE mask_pair masks(bytes a, bytes b) noexcept {
    const uint8x16_t sums = vpaddq_u8(half_sums(a), half_sums(b));
    const std::uint64_t both_masks = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
    return {both_masks & 0xffffffffu, both_masks >> 32};
}
MESH_CONVERT_HOT_INLINE std::uint64_t mask(bytes matches) noexcept {
    return masks(matches, matches).first;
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

// Below 2^53 each mantissa is exact, and so are its high half's product and
// the sum.
MESH_CONVERT_HOT_INLINE doubles mantissas_of(bytes xy, bytes zz) noexcept {
    const uint64x2_t x = eight_digit_values(xy.low), y = eight_digit_values(xy.high);
    const uint64x2_t z = eight_digit_values(zz.low);
    const float64x2_t high = vcvtq_f64_u64(vzip1q_u64(x, y));
    const float64x2_t low = vcvtq_f64_u64(vzip2q_u64(x, y));
    return {vaddq_f64(vmulq_f64(high, vdupq_n_f64(1e8)), low),
            static_cast<double>(vgetq_lane_u64(z, 0)) * 1e8 +
                static_cast<double>(vgetq_lane_u64(z, 1))};
}

// Each coordinate's sign bit, set where its field's checked classes hold a
// minus, found by folding each field's bytes to their greatest.
MESH_CONVERT_HOT_INLINE doubles signs_of(bytes checked_xy, bytes checked_zz) noexcept {
    const uint8x16_t minus = vdupq_n_u8(field_rows::byte_class::minus);
    // x's in the first half, y's in the second, halved three times: x's in
    // byte 0, y's in byte 1.
    uint8x16_t xy = vpmaxq_u8(vandq_u8(checked_xy.low, minus), vandq_u8(checked_xy.high, minus));
    for (int i = 0; i != 3; ++i)
        xy = vpmaxq_u8(xy, xy);
    const uint64x2_t xy_signs =
        vmovl_u32(vget_low_u32(vmovl_u16(vget_low_u16(vmovl_u8(vget_low_u8(xy))))));
    const std::uint64_t z_sign = vmaxvq_u8(vandq_u8(checked_zz.low, minus));
    return {vreinterpretq_f64_u64(vshlq_n_u64(xy_signs, 61)), std::bit_cast<double>(z_sign << 61)};
}

MESH_CONVERT_HOT_INLINE doubles flip(doubles values, doubles signs) noexcept {
    return {vreinterpretq_f64_u64(
                veorq_u64(vreinterpretq_u64_f64(values.xy), vreinterpretq_u64_f64(signs.xy))),
            std::bit_cast<double>(std::bit_cast<std::uint64_t>(values.z) ^
                                  std::bit_cast<std::uint64_t>(signs.z))};
}

// The exponent form's powers are checked and looked up one by one, by the
// generic steps (vector_lines.inc).
inline constexpr bool gathers_powers = false;

// Each window's power of ten less the decimals, offset by the greatest
// power (`offset` is that less the decimals), from its exponent's sign and
// digits in the lane's last four bytes.
MESH_CONVERT_HOT_INLINE field_rows::exponents powers_of(bytes xy, bytes zz, int offset) noexcept {
    const auto value = [](uint8x16_t e) {
        const uint8x8_t weights = {0, 0, 0, 0, 0, 100, 10, 1};
        const int sum = vaddvq_u16(vmull_u8(vget_high_u8(vqsubq_u8(e, vdupq_n_u8('0'))), weights));
        return vgetq_lane_u8(e, 12) == '-' ? -sum : sum;
    };
    return {value(xy.low) + offset, value(xy.high) + offset, value(zz.low) + offset};
}

MESH_CONVERT_HOT_INLINE doubles doubles_of(double x, double y, double z) noexcept {
    return {float64x2_t{x, y}, z};
}
MESH_CONVERT_HOT_INLINE doubles splat_double(double value) noexcept {
    return {vdupq_n_f64(value), value};
}
MESH_CONVERT_HOT_INLINE doubles multiply(doubles a, doubles b) noexcept {
    return {vmulq_f64(a.xy, b.xy), a.z * b.z};
}
MESH_CONVERT_HOT_INLINE doubles divide(doubles a, doubles b) noexcept {
    return {vdivq_f64(a.xy, b.xy), a.z / b.z};
}

MESH_CONVERT_HOT_INLINE mesh::vertex vertex_of(doubles values) noexcept {
    const float32x2_t xy = vcvt_f32_f64(values.xy);
    return {vget_lane_f32(xy, 0), vget_lane_f32(xy, 1), static_cast<float>(values.z)};
}

MESH_CONVERT_HOT_INLINE index_gather gather_of(const std::uint8_t* a, const std::uint8_t* b,
                                               const std::uint8_t* c) noexcept {
    return {vcombine_u8(vld1_u8(a), vld1_u8(b)), vcombine_u8(vld1_u8(c), vdup_n_u8(0xff))};
}

MESH_CONVERT_HOT_INLINE bytes gather(bytes values, const index_gather& g) noexcept {
    const uint8x16x2_t table = {values.low, values.high};
    return {vqtbl2q_u8(table, g.ab), vqtbl2q_u8(table, g.c)};
}

MESH_CONVERT_HOT_INLINE mesh::face face_of(bytes digits) noexcept {
    const uint64x2_t ab = eight_digit_values(digits.low), c = eight_digit_values(digits.high);
    // Indices are taken modulo 2^16, as counts always have been.
    return {static_cast<mesh::count>(vgetq_lane_u64(ab, 0)),
            static_cast<mesh::count>(vgetq_lane_u64(ab, 1)),
            static_cast<mesh::count>(vgetq_lane_u64(c, 0))};
}

}  // namespace kernels::neon

#include "kernels/generic/vector_lines.inc"
#undef MESH_CONVERT_KERNEL

namespace kernels {
using neon_lines = neon::lines;
}

#endif
