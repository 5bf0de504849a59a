#pragma once

// The NEON kernels of ARM64, where NEON is always there, so that they are
// chosen on every such processor. As with SSE2, 16-byte compares give a
// line's bit masks for each byte class and line_form.h checks them. The
// three numbers of a line are then made together: their digits gathered by
// table lookups, weighed in pairs, quads and whole in vector lanes.

#include "base/target.h"

#if MESH_CONVERT_AARCH64

#include <arm_neon.h>

#include <cstdint>

#include "base/compiler.h"
#include "kernels/line_form.h"
#include "kernels/portable.h"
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

// A coordinate's window starts ten bytes before its ';': a byte before the
// number, the tens, the ones, the point, six decimals. The lookup takes the
// eight digits, the first the most significant.
MESH_CONVERT_HOT_INLINE uint8x8_t coordinate_digits(const char* semicolon,
                                                    unsigned two_digits) noexcept {
    const uint8x8_t gather = {1, 2, 4, 5, 6, 7, 8, 9};
    const uint8x8_t digits = vqsub_u8(vqtbl1_u8(load16(semicolon - 10), gather), vdup_n_u8('0'));
    // The tens of a coordinate with one integer digit are the byte before it.
    const uint8x8_t tens_kept = vcreate_u8(two_digits ? ~std::uint64_t{0} : ~std::uint64_t{0xff});
    return vand_u8(digits, tens_kept);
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

// Mantissas below 10^8 over 10^6, each an exact double: one division rounds
// each correctly, and the conversion to float rounds that as a cast does.
// The signs go on last; rounding is the same on both sides of zero, and a
// minus before zero gives negative zero.
MESH_CONVERT_HOT_INLINE float32x2_t to_floats(uint64x2_t mantissas, std::uint64_t signs) noexcept {
    const float32x2_t values = vcvt_f32_f64(vdivq_f64(vcvtq_f64_u64(mantissas), vdupq_n_f64(1e6)));
    return vreinterpret_f32_u32(veor_u32(vreinterpret_u32_f32(values), vcreate_u32(signs)));
}

MESH_CONVERT_HOT_INLINE std::uint64_t sign_bits(unsigned negative) noexcept {
    return std::uint64_t{negative & 1} << 31 | std::uint64_t{negative >> 1 & 1} << 63;
}

MESH_CONVERT_HOT_INLINE const char* neon_vertex(const char* first, const char* last,
                                                vertex& out) noexcept {
    const char* const p = line_form::skip_indent(first);
    // Three fields of at most eleven bytes within 48.
    const auto bytes = load_line<3>(p);
    const auto [semicolon, digit] = masks_of(equal(bytes, ';'), digits(bytes));
    if (!line_form::has_vertex_field_lengths(semicolon)) return nullptr;
    const auto [point, minus] = masks_of(equal(bytes, '.'), equal(bytes, '-'));
    const line_form::vertex_masks m{digit, semicolon, point, minus};
    if (!line_form::is_vertex_form(m)) return nullptr;
    const auto f = line_form::vertex_layout_of(m);
    // Where the line goes on from, its reader finds the line feed in a byte or two.
    const char* const end = p + f.end[2] + 1;
    if (end >= last) return nullptr;
    const uint8x16_t xy = vcombine_u8(coordinate_digits(p + f.end[0], f.two_digits & 1),
                                      coordinate_digits(p + f.end[1], f.two_digits >> 1 & 1));
    const uint8x16_t z =
        vcombine_u8(coordinate_digits(p + f.end[2], f.two_digits >> 2), vdup_n_u8(0));
    const float32x2_t xy_values = to_floats(eight_digit_values(xy), sign_bits(f.negative));
    const float32x2_t z_values = to_floats(eight_digit_values(z), sign_bits(f.negative >> 2));
    out = {vget_lane_f32(xy_values, 0), vget_lane_f32(xy_values, 1), vget_lane_f32(z_values, 0)};
    return end;
}

// An index's window is the eight bytes before the byte after it; its digits
// stand at the window's end, and the bytes before them are cleared.
MESH_CONVERT_HOT_INLINE uint8x8_t index_digits(const char* after, unsigned length) noexcept {
    const uint8x8_t window = vld1_u8(reinterpret_cast<const std::uint8_t*>(after - 8));
    const uint8x8_t kept = vcreate_u8(~std::uint64_t{0} << (64 - 8 * length));
    return vand_u8(vqsub_u8(window, vdup_n_u8('0')), kept);
}

MESH_CONVERT_HOT_INLINE const char* neon_face(const char* first, const char* last,
                                              face& out) noexcept {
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
    return end;
}

}  // namespace mesh::neon

namespace mesh {

// Lines out of the six-decimal form go to the portable reader.
struct neon_lines {
    static constexpr bool reads_in_runs = true;  // see pass_loop.h
    MESH_CONVERT_HOT_INLINE static const char* vertex_line(const char* first, const char* last,
                                                           vertex& out) noexcept {
        if (const char* end = neon::neon_vertex(first, last, out)) return end;
        return portable_lines::vertex_line(first, last, out);
    }
    MESH_CONVERT_HOT_INLINE static const char* face_line(const char* first, const char* last,
                                                         face& out) noexcept {
        if (const char* end = neon::neon_face(first, last, out)) return end;
        return portable_lines::face_line(first, last, out);
    }
    // The kernel's own forms alone.
    static const char* own_vertex_line(const char* first, const char* last, vertex& out) noexcept {
        return neon::neon_vertex(first, last, out);
    }
    static const char* own_face_line(const char* first, const char* last, face& out) noexcept {
        return neon::neon_face(first, last, out);
    }
};

}  // namespace mesh

#endif
