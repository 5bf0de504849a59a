#pragma once

#include "mesh/mesh_types.h"

namespace kernels {

// The kernels a vertex or face line can be read by. Each takes the lines
// exporters write in one go and leaves any other line to the general way,
// the reference every kernel must match bit for bit. The vector kernels look
// at a whole line at once.
enum class line_kernel { portable, ssse3, avx2, neon };

// What the processor and its system offer, as far as the choice depends on it.
struct cpu_facts {
    bool x86_64 = false;
    bool ssse3 = false;             // every x86-64 of the last fifteen years
    bool avx2 = false;              // the instructions
    bool bit_manipulation = false;  // BMI1 and BMI2, which the AVX2 kernel uses too
    bool system_saves_ymm = false;  // the system keeps the wide registers across switches
    bool aarch64 = false;           // ARM64, where NEON is always there
};

cpu_facts this_cpu() noexcept;

// The fastest kernel the facts allow.
line_kernel choose_line_kernel(const cpu_facts& cpu) noexcept;

// Whether this processor can run the kernel.
bool runs_here(line_kernel kernel) noexcept;

// The choice for this processor, made once.
line_kernel best_line_kernel() noexcept;

}  // namespace kernels
