#pragma once

// The NEON kernels of ARM64, where NEON is always there, so that they are
// chosen on every such processor. As with SSE2, 16-byte compares give a
// line's bit masks for each byte class and line_form.h checks them; NEON has
// no byte mask instruction, so each lane keeps its own bit of eight and the
// halves are summed. The numbers are then made a word of digits at a time
// (digit_words.h): a coordinate's mantissa below 10^8 over 10^6, both exact
// doubles, so the one division rounds as the general way does.

#include "base/target.h"

#if MESH_CONVERT_AARCH64

#include <arm_neon.h>

#include <cstdint>

#include "base/compiler.h"
#include "kernels/line_form.h"
#include "mesh/digit_words.h"
#include "mesh/mesh_types.h"

namespace mesh::neon {

// Bit i for each lane i of `matches` that is all ones.
MESH_CONVERT_HOT_INLINE std::uint64_t mask16(uint8x16_t matches) noexcept {
    const uint8x16_t bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t kept = vandq_u8(matches, bits);
    return std::uint64_t{vaddv_u8(vget_low_u8(kept))} | std::uint64_t{vaddv_u8(vget_high_u8(kept))}
                                                            << 8;
}

MESH_CONVERT_HOT_INLINE std::uint64_t equal16(uint8x16_t bytes, char c) noexcept {
    return mask16(vceqq_u8(bytes, vdupq_n_u8(static_cast<std::uint8_t>(c))));
}

MESH_CONVERT_HOT_INLINE std::uint64_t digits16(uint8x16_t bytes) noexcept {
    return mask16(vcltq_u8(vsubq_u8(bytes, vdupq_n_u8('0')), vdupq_n_u8(10)));
}

MESH_CONVERT_HOT_INLINE uint8x16_t load16(const char* p) noexcept {
    return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
}

// The coordinate whose ';' stands at `semicolon`: one or two integer digits,
// the point, six decimals. The sign goes on after rounding, which is the
// same on both sides of zero, and a minus before zero gives negative zero.
MESH_CONVERT_HOT_INLINE float coordinate(const char* semicolon, unsigned two_digits,
                                         unsigned negative) noexcept {
    const std::uint32_t decimals = digit_words::value(digit_words::digit_bytes(semicolon - 6), 6);
    const auto ones = static_cast<std::uint32_t>(semicolon[-8] - '0');
    const std::uint32_t tens = two_digits * static_cast<std::uint32_t>(semicolon[-9] - '0');
    const std::uint32_t mantissa = (tens * 10 + ones) * 1000000 + decimals;
    const auto value = static_cast<float>(static_cast<double>(mantissa) / 1e6);
    return negative ? -value : value;
}

MESH_CONVERT_HOT_INLINE const char* neon_vertex(const char* first, const char* last,
                                                vertex& out) noexcept {
    const char* const p = line_form::skip_indent(first);
    const uint8x16_t b0 = load16(p), b1 = load16(p + 16), b2 = load16(p + 32);
    const auto mask = [&](char c) {
        return equal16(b0, c) | equal16(b1, c) << 16 | equal16(b2, c) << 32;
    };
    line_form::vertex_masks m;
    m.line_feed = mask('\n');
    m.semicolon = mask(';');
    m.point = mask('.');
    m.minus = mask('-');
    m.digit = digits16(b0) | digits16(b1) << 16 | digits16(b2) << 32;
    if (!line_form::is_vertex_form(m)) return nullptr;
    const auto f = line_form::vertex_layout_of(m);
    const char* const line_feed = p + f.line_feed;
    if (line_feed >= last) return nullptr;
    out = {coordinate(p + f.end[0], f.two_digits & 1, f.negative & 1),
           coordinate(p + f.end[1], f.two_digits >> 1 & 1, f.negative >> 1 & 1),
           coordinate(p + f.end[2], f.two_digits >> 2, f.negative >> 2)};
    return line_feed;
}

// The index of `length` digits (one to five) that ends before `after`,
// modulo 2^16 as the general way takes it.
MESH_CONVERT_HOT_INLINE count index(const char* after, unsigned length) noexcept {
    const std::uint32_t value =
        digit_words::value(digit_words::digit_bytes(after - length), static_cast<int>(length));
    return static_cast<count>(value & 0xffffu);
}

MESH_CONVERT_HOT_INLINE const char* neon_face(const char* first, const char* last,
                                              face& out) noexcept {
    const char* const p = line_form::skip_indent(first);
    const uint8x16_t b0 = load16(p), b1 = load16(p + 16);
    line_form::face_masks m;
    m.line_feed = equal16(b0, '\n') | equal16(b1, '\n') << 16;
    m.comma = equal16(b0, ',') | equal16(b1, ',') << 16;
    m.digit = digits16(b0) | digits16(b1) << 16;
    const auto f = line_form::find_face_fields(m, p[1]);
    const char* const line_feed = p + f.line_feed;
    if (!f.valid || line_feed >= last) return nullptr;
    out = {index(p + f.end[0], f.length[0]), index(p + f.end[1], f.length[1]),
           index(p + f.end[2], f.length[2])};
    return line_feed;
}

}  // namespace mesh::neon

namespace mesh {

struct neon_lines {
    MESH_CONVERT_HOT_INLINE static const char* vertex_line(const char* first, const char* last,
                                                           vertex& out) noexcept {
        return neon::neon_vertex(first, last, out);
    }
    MESH_CONVERT_HOT_INLINE static const char* face_line(const char* first, const char* last,
                                                         face& out) noexcept {
        return neon::neon_face(first, last, out);
    }
};

}  // namespace mesh

#endif
