#pragma once

#include <string_view>

#include "mesh/mesh_types.h"

namespace mesh {

// The ways a vertex or face line can be read. `general` is the field
// machinery alone, the reference every other way must match bit for bit; the
// others take the lines exporters write in one go and leave any other line to
// it. The x86-64 kernels look at a whole line at once in vector registers.
enum class line_kernel { general, portable, sse2, avx2 };

// Every kernel that takes a shortcut, whether or not this processor runs it.
inline constexpr line_kernel shortcut_kernels[] = {line_kernel::portable, line_kernel::sse2,
                                                   line_kernel::avx2};

std::string_view kernel_name(line_kernel kernel) noexcept;

// What the processor and its system offer, as far as the choice depends on it.
struct cpu_facts {
    bool x86_64 = false;
    bool avx2 = false;              // the instructions
    bool bit_manipulation = false;  // BMI1 and BMI2, which the AVX2 kernel uses too
    bool system_saves_ymm = false;  // the system keeps the wide registers across switches
};

cpu_facts this_cpu() noexcept;

// The fastest kernel the facts allow.
line_kernel choose_line_kernel(const cpu_facts& cpu) noexcept;

// Whether this processor can run the kernel.
bool runs_here(line_kernel kernel) noexcept;

// The choice for this processor, made once.
line_kernel best_line_kernel() noexcept;

// One kernel's line readers. Each is handed a line from its start and the
// furthest its line feed can stand, with 64 bytes readable past that and 16
// before the start. When the line is in the kernel's form it stores the
// line's values and returns where reading stopped, no later than the line
// feed; otherwise it returns nullptr and stores nothing.
struct line_readers {
    const char* (*vertex_line)(const char* first, const char* last, vertex& out) noexcept;
    const char* (*face_line)(const char* first, const char* last, face& out) noexcept;
};

// For every kernel but `general`, which has no shortcut; the kernel must run here.
const line_readers& readers_of(line_kernel kernel) noexcept;

}  // namespace mesh
