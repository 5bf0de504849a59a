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
// in a program built for every x86-64; it runs only where the processor has
// them. Other compilers take the intrinsics anywhere.
#if defined(__GNUC__)
#define MESH_CONVERT_SSSE3 [[gnu::target("ssse3")]]
#define MESH_CONVERT_AVX2 [[gnu::target("avx2,bmi,bmi2")]]
#define MESH_CONVERT_FLATTEN [[gnu::flatten]]
#else
#define MESH_CONVERT_SSSE3
#define MESH_CONVERT_AVX2
#define MESH_CONVERT_FLATTEN
#endif
