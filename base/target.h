#pragma once

// The processor the build is for, as every file that depends on it tells it:
// defined here once, so that with -Wundef a file that forgets to include this
// is an error rather than a silent 0.
#if defined(__x86_64__) || defined(_M_X64)
#define MESH_CONVERT_X86_64 1
#else
#define MESH_CONVERT_X86_64 0
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
#define MESH_CONVERT_AARCH64 1
#else
#define MESH_CONVERT_AARCH64 0
#endif
