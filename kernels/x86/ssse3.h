#pragma once

// The SSSE3 kernel, for x86-64 processors without AVX2: SSSE3 has been in
// every one of the last fifteen years. The line readers of vector_lines.inc
// over SSSE3's primitives, a lane to each 16-byte register. Its functions
// carry the target themselves, so that code built for any x86-64 may call
// them where runs_here() says so.

#include "kernels/x86/x86_common.h"

#if MESH_CONVERT_X86_64

MESH_CONVERT_BEGIN_SSSE3

namespace kernels::ssse3 {

using namespace x86;

struct doubles {
    __m128d xy;
    __m128d z;
};

// Where a, b and then c take their places from: the line's first sixteen
// bytes, and the next sixteen.
struct index_gather {
    __m128i ab_from_low, ab_from_high;
    __m128i c_from_low, c_from_high;
};

// The lane primitives of lane_pairs.inc.
using lane = __m128i;

MESH_CONVERT_HOT_INLINE lane lane_load(const void* p) noexcept {
    return loadu16(p);
}
template <std::uint8_t value>
MESH_CONVERT_HOT_INLINE lane lane_splat() noexcept {
    return load16(constants().splats[splat_slot(value)]);
}
MESH_CONVERT_HOT_INLINE lane lane_and(lane a, lane b) noexcept {
    return _mm_and_si128(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_or(lane a, lane b) noexcept {
    return _mm_or_si128(a, b);
}
// ~a & b, in the order of the instruction.
MESH_CONVERT_HOT_INLINE lane lane_andnot(lane a, lane b) noexcept {
    return _mm_andnot_si128(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_select(lane where, lane a, lane b) noexcept {
    return _mm_or_si128(_mm_and_si128(where, a), _mm_andnot_si128(where, b));
}
MESH_CONVERT_HOT_INLINE lane lane_min_u8(lane a, lane b) noexcept {
    return _mm_min_epu8(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_sub_u8(lane a, lane b) noexcept {
    return _mm_sub_epi8(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_sub_sat_u8(lane a, lane b) noexcept {
    return _mm_subs_epu8(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_shuffle(lane table, lane control) noexcept {
    return _mm_shuffle_epi8(table, control);
}
MESH_CONVERT_HOT_INLINE lane lane_equal(lane a, lane b) noexcept {
    return _mm_cmpeq_epi8(a, b);
}
MESH_CONVERT_HOT_INLINE lane lane_non_digits(lane b) noexcept {
    return _mm_cmpgt_epi8(_mm_add_epi8(b, lane_splat<0x50>()), lane_splat<0x89>());
}
MESH_CONVERT_HOT_INLINE lane lane_classes(lane b) noexcept {
    const field_rows::row_tables& t = field_rows::tables;
    const __m128i nibbles = lane_splat<0x0f>();
    const __m128i low = _mm_and_si128(b, nibbles);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), nibbles);
    return _mm_and_si128(_mm_shuffle_epi8(load16(t.low_nibble_classes), low),
                         _mm_shuffle_epi8(load16(t.high_nibble_classes), high));
}

}  // namespace kernels::ssse3

#define MESH_CONVERT_KERNEL ssse3
#include "kernels/generic/lane_pairs.inc"

namespace kernels::ssse3 {

MESH_CONVERT_HOT_INLINE bool has_zero(bytes b) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b.low, b.high), _mm_setzero_si128())) != 0;
}
MESH_CONVERT_HOT_INLINE bool all_zero(bytes b) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(b.low, b.high), _mm_setzero_si128())) ==
           0xffff;
}

// A mask of sixteen bits is already zero above them; a cast to 16 bits
// would cost a needless zero extension for each.
MESH_CONVERT_HOT_INLINE std::uint64_t mask(bytes matches) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(matches.low)) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(matches.high))) << 16;
}
MESH_CONVERT_HOT_INLINE mask_pair masks(bytes a, bytes b) noexcept {
    return {mask(a), mask(b)};
}

// Sixteen places of each of a and b to their halves of eight: a's high and
// low, then b's. Quads are below 10^4, which a signed 16-bit lane holds.
MESH_CONVERT_HOT_INLINE __m128i halves_of(__m128i a, __m128i b) noexcept {
    const kernel_constants& k = constants();
    const __m128i tens = load16(k.tens_and_ones_bytes), hundreds = load16(k.hundreds_and_ones);
    const __m128i qa = _mm_madd_epi16(_mm_maddubs_epi16(a, tens), hundreds);
    const __m128i qb = _mm_madd_epi16(_mm_maddubs_epi16(b, tens), hundreds);
    return _mm_madd_epi16(_mm_packs_epi32(qa, qb), load16(k.ten_thousands_and_ones));
}

// The first two mantissas of such halves. Below 2^53 each is exact, and so
// are its high half's product and the sum.
MESH_CONVERT_HOT_INLINE __m128d mantissas_of(__m128i halves) noexcept {
    const __m128d high = _mm_cvtepi32_pd(_mm_shuffle_epi32(halves, 0x08));
    const __m128d low = _mm_cvtepi32_pd(_mm_shuffle_epi32(halves, 0x0d));
    return _mm_add_pd(_mm_mul_pd(high, _mm_load_pd(constants().hundred_millions.values)), low);
}

MESH_CONVERT_HOT_INLINE doubles mantissas_of(bytes xy, bytes zz) noexcept {
    return {mantissas_of(halves_of(xy.low, xy.high)), mantissas_of(halves_of(zz.low, zz.low))};
}

// Each coordinate's sign bit, set where its field's checked classes hold a
// minus.
MESH_CONVERT_HOT_INLINE doubles signs_of(bytes checked_xy, bytes checked_zz) noexcept {
    const __m128i minus = lane_splat<field_rows::byte_class::minus>();
    // Each field's minus, 0 or `byte_class::minus`, summed by eight bytes.
    const auto sums = [&minus](__m128i checked) {
        return _mm_sad_epu8(_mm_and_si128(checked, minus), _mm_setzero_si128());
    };
    const __m128i x = sums(checked_xy.low), y = sums(checked_xy.high), z = sums(checked_zz.low);
    const __m128i xy = _mm_add_epi64(_mm_unpacklo_epi64(x, y), _mm_unpackhi_epi64(x, y));
    return {_mm_castsi128_pd(_mm_slli_epi64(xy, 61)),
            _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(z, _mm_srli_si128(z, 8)), 61))};
}

MESH_CONVERT_HOT_INLINE doubles flip(doubles values, doubles signs) noexcept {
    return {_mm_xor_pd(values.xy, signs.xy), _mm_xor_pd(values.z, signs.z)};
}

// The exponent form's powers are checked and looked up one by one, by the
// generic steps (vector_lines.inc).
inline constexpr bool gathers_powers = false;

// Each window's power of ten less the decimals, offset by the greatest
// power (`offset` is that less the decimals), from its exponent's sign and
// digits in the lane's last four bytes.
MESH_CONVERT_HOT_INLINE field_rows::exponents powers_of(bytes xy, bytes zz, int offset) noexcept {
    const kernel_constants& k = constants();
    const __m128i zeros = lane_splat<'0'>(), minuses = lane_splat<'-'>();
    const auto value = [&](__m128i e) {
        const __m128i digits = _mm_subs_epu8(e, zeros);
        const __m128i sum =
            _mm_madd_epi16(_mm_maddubs_epi16(digits, load16(k.exponent_weights)), load16(k.ones));
        // The sign's byte is the lowest of the four: a minus there, moved to
        // the top, makes the value negative, and anything else leaves it.
        const __m128i sign =
            _mm_or_si128(_mm_slli_epi32(_mm_cmpeq_epi8(e, minuses), 24), load16(k.ones));
        return _mm_cvtsi128_si32(_mm_shuffle_epi32(_mm_sign_epi32(sum, sign), 0xff));
    };
    return {value(xy.low) + offset, value(xy.high) + offset, value(zz.low) + offset};
}

MESH_CONVERT_HOT_INLINE doubles doubles_of(double x, double y, double z) noexcept {
    return {_mm_setr_pd(x, y), _mm_set_sd(z)};
}
MESH_CONVERT_HOT_INLINE doubles splat_double(double value) noexcept {
    const __m128d all = _mm_set1_pd(value);
    return {all, all};
}
MESH_CONVERT_HOT_INLINE doubles multiply(doubles a, doubles b) noexcept {
    return {_mm_mul_pd(a.xy, b.xy), _mm_mul_sd(a.z, b.z)};
}
MESH_CONVERT_HOT_INLINE doubles divide(doubles a, doubles b) noexcept {
    return {_mm_div_pd(a.xy, b.xy), _mm_div_sd(a.z, b.z)};
}

MESH_CONVERT_HOT_INLINE mesh::vertex vertex_of(doubles values) noexcept {
    return store_vertex(_mm_movelh_ps(_mm_cvtpd_ps(values.xy), _mm_cvtpd_ps(values.z)));
}

MESH_CONVERT_HOT_INLINE index_gather gather_of(const std::uint8_t* a, const std::uint8_t* b,
                                               const std::uint8_t* c) noexcept {
    const auto word = [](const std::uint8_t* p) { return static_cast<long long>(read_word(p)); };
    // A shuffle takes a place's low four bits, or none where its high bit is set.
    const auto from_low = [](__m128i places) {
        return _mm_or_si128(places, _mm_cmpgt_epi8(places, _mm_set1_epi8(15)));
    };
    const auto from_high = [](__m128i places) { return _mm_sub_epi8(places, _mm_set1_epi8(16)); };
    const __m128i ab = _mm_set_epi64x(word(b), word(a)), cc = _mm_set_epi64x(-1, word(c));
    return {from_low(ab), from_high(ab), from_low(cc), from_high(cc)};
}

MESH_CONVERT_HOT_INLINE bytes gather(bytes values, const index_gather& g) noexcept {
    return {_mm_or_si128(_mm_shuffle_epi8(values.low, g.ab_from_low),
                         _mm_shuffle_epi8(values.high, g.ab_from_high)),
            _mm_or_si128(_mm_shuffle_epi8(values.low, g.c_from_low),
                         _mm_shuffle_epi8(values.high, g.c_from_high))};
}

// Eight digits of a and of b in the first lane, of c in the second, the
// first the most significant.
MESH_CONVERT_HOT_INLINE mesh::face face_of(bytes digits) noexcept {
    return to_face(halves_of(digits.low, digits.high));
}

}  // namespace kernels::ssse3

#include "kernels/generic/vector_lines.inc"
#undef MESH_CONVERT_KERNEL

MESH_CONVERT_END_TARGET

namespace kernels {
using ssse3_lines = ssse3::lines;
}

#endif
