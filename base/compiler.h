#pragma once

// Where the compiler's own judgement of inlining is not enough: a rarely
// taken path kept out of line (it says nothing of how often the path runs,
// only that its code is not copied in), so that the hot path branching to it
// stays small; and a hot helper used in more than one place, inlined into
// each.
#if defined(__GNUC__)
#define MESH_CONVERT_NOINLINE [[gnu::noinline]]
#define MESH_CONVERT_HOT_INLINE [[gnu::always_inline]] inline
#elif defined(_MSC_VER)
#define MESH_CONVERT_NOINLINE __declspec(noinline)
#define MESH_CONVERT_HOT_INLINE __forceinline
#else
#define MESH_CONVERT_NOINLINE
#define MESH_CONVERT_HOT_INLINE inline
#endif

// Code for processors with AVX2 and the bit instructions that came with it,
// or with SSSE3, in a program built for every x86-64; it runs only where the
// processor has them. A region gives every function defined in it the
// target, templates among them, so that code written once over each
// instruction set's primitives takes that set's target where it is included.
// Other compilers take the intrinsics anywhere.
#define MESH_CONVERT_PRAGMA(...) _Pragma(#__VA_ARGS__)
#if defined(__clang__)
#define MESH_CONVERT_BEGIN_TARGET(set) \
    MESH_CONVERT_PRAGMA(clang attribute push(__attribute__((target(set))), apply_to = function))
#define MESH_CONVERT_END_TARGET _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define MESH_CONVERT_BEGIN_TARGET(set) \
    _Pragma("GCC push_options") MESH_CONVERT_PRAGMA(GCC target(set))
#define MESH_CONVERT_END_TARGET _Pragma("GCC pop_options")
#else
#define MESH_CONVERT_BEGIN_TARGET(set)
#define MESH_CONVERT_END_TARGET
#endif
#define MESH_CONVERT_BEGIN_SSSE3 MESH_CONVERT_BEGIN_TARGET("ssse3")
#define MESH_CONVERT_BEGIN_AVX2 MESH_CONVERT_BEGIN_TARGET("avx2,bmi,bmi2")

#if defined(__GNUC__)
#define MESH_CONVERT_SSSE3 [[gnu::target("ssse3")]]
#define MESH_CONVERT_AVX2 [[gnu::target("avx2,bmi,bmi2")]]
#define MESH_CONVERT_FLATTEN [[gnu::flatten]]
#else
#define MESH_CONVERT_SSSE3
#define MESH_CONVERT_AVX2
#define MESH_CONVERT_FLATTEN
#endif
