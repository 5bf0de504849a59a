#pragma once

// The AVX2 kernel, chosen where the processor has AVX2 with BMI1 and BMI2
// and the system saves the wide registers (line_kernel.cpp): the line
// readers of vector_lines.inc over AVX2's primitives, a register holding
// both lanes. Its functions carry the target themselves, so that code built
// for any x86-64 may call them where runs_here() says so.

#include "kernels/x86/x86_common.h"

#if MESH_CONVERT_X86_64

MESH_CONVERT_BEGIN_AVX2

namespace kernels::avx2 {

using namespace x86;

using bytes = __m256i;
using doubles = __m256d;  // x, y, z and z again

// Where each index's places come from: the line's first sixteen bytes, then
// the next sixteen; a, b in the first lane, c in the second.
struct index_gather {
    __m256i from_low;
    __m256i from_high;
};

MESH_CONVERT_HOT_INLINE __m256i load32(const void* table) noexcept {
    return _mm256_load_si256(static_cast<const __m256i*>(table));
}

MESH_CONVERT_HOT_INLINE bytes load(const void* p) noexcept {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
MESH_CONVERT_HOT_INLINE bytes load_lanes(const char* a, const char* b) noexcept {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(loadu16(a)), loadu16(b), 1);
}
// A broadcast from memory, which GCC does not make of one from a register.
MESH_CONVERT_HOT_INLINE bytes twice(const char* p) noexcept {
    return _mm256_castpd_si256(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p)));
}
MESH_CONVERT_HOT_INLINE bytes rows(const field_rows::row16& a,
                                   const field_rows::row16& b) noexcept {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(a)), load16(b), 1);
}
MESH_CONVERT_HOT_INLINE bytes rows_twice(const field_rows::row16& a) noexcept {
    return _mm256_broadcastsi128_si256(load16(a));
}
template <std::uint8_t value>
MESH_CONVERT_HOT_INLINE bytes splat() noexcept {
    return load32(&constants().splats[splat_slot(value)]);
}

MESH_CONVERT_HOT_INLINE bytes and_(bytes a, bytes b) noexcept {
    return _mm256_and_si256(a, b);
}
MESH_CONVERT_HOT_INLINE bytes or_(bytes a, bytes b) noexcept {
    return _mm256_or_si256(a, b);
}
// ~a & b, in the order of the instruction.
MESH_CONVERT_HOT_INLINE bytes andnot(bytes a, bytes b) noexcept {
    return _mm256_andnot_si256(a, b);
}
MESH_CONVERT_HOT_INLINE bytes select(bytes where, bytes a, bytes b) noexcept {
    return _mm256_blendv_epi8(b, a, where);
}
MESH_CONVERT_HOT_INLINE bytes min_u8(bytes a, bytes b) noexcept {
    return _mm256_min_epu8(a, b);
}
MESH_CONVERT_HOT_INLINE bytes sub_u8(bytes a, bytes b) noexcept {
    return _mm256_sub_epi8(a, b);
}
MESH_CONVERT_HOT_INLINE bytes sub_sat_u8(bytes a, bytes b) noexcept {
    return _mm256_subs_epu8(a, b);
}
MESH_CONVERT_HOT_INLINE bytes shuffle(bytes table, bytes control) noexcept {
    return _mm256_shuffle_epi8(table, control);
}

template <char c>
MESH_CONVERT_HOT_INLINE bytes equal(bytes b) noexcept {
    return _mm256_cmpeq_epi8(b, splat<static_cast<std::uint8_t>(c)>());
}
MESH_CONVERT_HOT_INLINE bytes non_digits(bytes b) noexcept {
    return _mm256_cmpgt_epi8(_mm256_add_epi8(b, splat<0x50>()), splat<0x89>());
}
MESH_CONVERT_HOT_INLINE bytes classes(bytes b) noexcept {
    const field_rows::row_tables& t = field_rows::tables;
    const __m256i nibbles = splat<0x0f>();
    const __m256i low = _mm256_and_si256(b, nibbles);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(b, 4), nibbles);
    return _mm256_and_si256(_mm256_shuffle_epi8(rows_twice(t.low_nibble_classes), low),
                            _mm256_shuffle_epi8(rows_twice(t.high_nibble_classes), high));
}

MESH_CONVERT_HOT_INLINE bool has_zero(bytes b) noexcept {
    const __m256i zeros = _mm256_cmpeq_epi8(b, _mm256_setzero_si256());
    return !_mm256_testz_si256(zeros, zeros);
}
MESH_CONVERT_HOT_INLINE bool all_zero(bytes b) noexcept {
    return _mm256_testz_si256(b, b);
}

MESH_CONVERT_HOT_INLINE std::uint64_t mask(bytes matches) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(matches));
}
MESH_CONVERT_HOT_INLINE mask_pair masks(bytes a, bytes b) noexcept {
    return {mask(a), mask(b)};
}

// Sixteen places of x and y, then of z, to mantissas in two halves of eight.
// Below 2^53 the mantissa is exact, and so are the high half's product and
// the sum.
MESH_CONVERT_HOT_INLINE doubles mantissas_of(bytes xy, bytes zz) noexcept {
    const kernel_constants& k = constants();
    const __m256i tens = load32(&k.tens_and_ones_bytes);
    const __m256i hundreds = load32(&k.hundreds_and_ones);
    const __m256i quads_xy = _mm256_madd_epi16(_mm256_maddubs_epi16(xy, tens), hundreds);
    const __m256i quads_z = _mm256_madd_epi16(_mm256_maddubs_epi16(zz, tens), hundreds);
    // x's halves then z's in the low lane, y's and z's in the high one.
    const __m256i eights = _mm256_madd_epi16(_mm256_packus_epi32(quads_xy, quads_z),
                                             load32(&k.ten_thousands_and_ones));
    const __m256i halves = _mm256_permutevar8x32_epi32(eights, load32(&k.high_then_low_order));
    const __m256d high = _mm256_cvtepi32_pd(_mm256_castsi256_si128(halves));
    const __m256d low = _mm256_cvtepi32_pd(_mm256_extracti128_si256(halves, 1));
    return _mm256_add_pd(_mm256_mul_pd(high, _mm256_load_pd(k.hundred_millions.values)), low);
}

// Each coordinate's sign bit, set where its field's checked classes hold a
// minus.
MESH_CONVERT_HOT_INLINE doubles signs_of(bytes checked_xy, bytes checked_zz) noexcept {
    const __m256i minus = splat<field_rows::byte_class::minus>();
    // Each half's minus, 0 or `byte_class::minus`, summed by eight bytes.
    const __m256i xy = _mm256_sad_epu8(_mm256_and_si256(checked_xy, minus), _mm256_setzero_si256());
    const __m256i zz = _mm256_sad_epu8(_mm256_and_si256(checked_zz, minus), _mm256_setzero_si256());
    // x, z, y, z, then x, y, z, z.
    const __m256i sums =
        _mm256_add_epi64(_mm256_unpacklo_epi64(xy, zz), _mm256_unpackhi_epi64(xy, zz));
    return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_permute4x64_epi64(sums, 0xf8), 61));
}

MESH_CONVERT_HOT_INLINE doubles flip(doubles values, doubles signs) noexcept {
    return _mm256_xor_pd(values, signs);
}

// AVX2 gathers an exponent form's three powers of ten at once, in a type of
// its own, and overrides the generic steps that check and look them up.
inline constexpr bool gathers_powers = true;

// An exponent form's powers of ten (powers_of()): x, y, z and z again.
struct powers {
    __m128i lanes;
};

// Each window's power of ten less the decimals, offset by the greatest
// power (`offset` is that less the decimals), from its exponent's sign and
// digits in the lane's last four bytes. z's four join x's lane before them,
// so that the three are read at once.
MESH_CONVERT_HOT_INLINE powers powers_of(bytes xy, bytes zz, int offset) noexcept {
    const kernel_constants& k = constants();
    const __m256i e = _mm256_blend_epi32(xy, _mm256_bsrli_epi128(zz, 4), 0x04);
    const __m256i digits = _mm256_subs_epu8(e, splat<'0'>());
    const __m256i value = _mm256_madd_epi16(
        _mm256_maddubs_epi16(digits, load32(&k.exponent_weights)), load32(&k.ones));
    // The sign's byte is the lowest of the four: a minus there, moved to the
    // top, makes the value negative, and anything else leaves it.
    const __m256i sign =
        _mm256_or_si256(_mm256_slli_epi32(_mm256_cmpeq_epi8(e, splat<'-'>()), 24), load32(&k.ones));
    const __m128i in_order = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_sign_epi32(value, sign), load32(&k.powers_in_order)));
    return {_mm_add_epi32(in_order, _mm_set1_epi32(offset))};
}

MESH_CONVERT_HOT_INLINE bool gathered_within_scales(powers p) noexcept {
    const __m128i greatest = _mm_set1_epi32(field_rows::scale_powers - 1);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_min_epu32(p.lanes, greatest), p.lanes)) == 0xffff;
}

// Each power's entry of `table`, gathered at once. With every lane masked
// in and a source of zeros: GCC's own gather starts from an undefined
// vector, which its warnings take for unset.
MESH_CONVERT_HOT_INLINE doubles gathered_scales_of(const double* table, powers p) noexcept {
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, p.lanes,
                                    _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

MESH_CONVERT_HOT_INLINE doubles doubles_of(double x, double y, double z) noexcept {
    return _mm256_setr_pd(x, y, z, z);
}
MESH_CONVERT_HOT_INLINE doubles splat_double(double value) noexcept {
    return _mm256_set1_pd(value);
}
MESH_CONVERT_HOT_INLINE doubles multiply(doubles a, doubles b) noexcept {
    return _mm256_mul_pd(a, b);
}
MESH_CONVERT_HOT_INLINE doubles divide(doubles a, doubles b) noexcept {
    return _mm256_div_pd(a, b);
}

// The values, each rounded once as a double, to floats as a cast rounds them.
MESH_CONVERT_HOT_INLINE mesh::vertex vertex_of(doubles values) noexcept {
    return store_vertex(_mm256_cvtpd_ps(values));
}

MESH_CONVERT_HOT_INLINE index_gather gather_of(const std::uint8_t* a, const std::uint8_t* b,
                                               const std::uint8_t* c) noexcept {
    const __m256i places = _mm256_setr_epi64x(static_cast<long long>(read_word(a)),
                                              static_cast<long long>(read_word(b)),
                                              static_cast<long long>(read_word(c)), -1);
    // A shuffle takes a place's low four bits, or none where its high bit is set.
    const __m256i sixteen = _mm256_set1_epi8(16);
    return {_mm256_or_si256(places, _mm256_cmpgt_epi8(places, _mm256_set1_epi8(15))),
            _mm256_sub_epi8(places, sixteen)};
}

MESH_CONVERT_HOT_INLINE bytes gather(bytes values, const index_gather& g) noexcept {
    return _mm256_or_si256(
        _mm256_shuffle_epi8(_mm256_permute4x64_epi64(values, 0x44), g.from_low),
        _mm256_shuffle_epi8(_mm256_permute4x64_epi64(values, 0xee), g.from_high));
}

// Eight digits of a and of b in the first lane, of c in the second, the
// first the most significant.
MESH_CONVERT_HOT_INLINE mesh::face face_of(bytes digits) noexcept {
    const kernel_constants& k = constants();
    const __m256i pairs = _mm256_maddubs_epi16(digits, load32(&k.tens_and_ones_bytes));
    const __m256i quads = _mm256_madd_epi16(pairs, load32(&k.hundreds_and_ones));
    const __m256i values =
        _mm256_madd_epi16(_mm256_packus_epi32(quads, quads), load32(&k.ten_thousands_and_ones));
    // Each lane's first two values side by side.
    return to_face(_mm256_castsi256_si128(_mm256_permute4x64_epi64(values, 0x08)));
}

}  // namespace kernels::avx2

#define MESH_CONVERT_KERNEL avx2
#include "kernels/generic/vector_lines.inc"
#undef MESH_CONVERT_KERNEL

MESH_CONVERT_END_TARGET

namespace kernels {
using avx2_lines = avx2::lines;
}

#endif
