/*
 * Asks the processor and its system what they offer and picks a kernel from the answer. this_cpu()
 * gathers the facts, and choose_line_kernel() depends on nothing but them, so made-up facts can
 * stand in for a processor. The first call of best_line_kernel() runs both and keeps the result
 * for later calls.
 */
#include "kernels/line_kernel.h"

#include "base/target.h"

#if MESH_CONVERT_X86_64
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace kernels {

cpu_facts this_cpu() noexcept {
    cpu_facts cpu;
    cpu.aarch64 = MESH_CONVERT_AARCH64 != 0;
#if MESH_CONVERT_X86_64
    cpu.x86_64 = true;
    unsigned regs[4] = {};
    // Fills regs with eax, ebx, ecx and edx in that order; each call overwrites the last leaf's
    // answer.
    const auto cpuid = [&regs](unsigned leaf) {
#if defined(_MSC_VER)
        int r[4];
        __cpuidex(r, static_cast<int>(leaf), 0);
        for (int i = 0; i != 4; ++i)
            regs[i] = static_cast<unsigned>(r[i]);
#else
        __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
#endif
    };
    cpuid(0);
    const unsigned max_leaf = regs[0];
    cpuid(1);
    cpu.ssse3 = (regs[2] & (1u << 9)) != 0;
    const bool osxsave = (regs[2] & (1u << 27)) != 0;
    const bool avx = (regs[2] & (1u << 28)) != 0;
    // xgetbv is an invalid instruction unless the system has set OSXSAVE, so this test must come
    // first.
    if (osxsave && avx) {
#if defined(_MSC_VER)
        const unsigned long long xcr0 = _xgetbv(0);
#else
        unsigned eax = 0, edx = 0;
        __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
        const unsigned long long xcr0 = (static_cast<unsigned long long>(edx) << 32) | eax;
#endif
        // The SSE and the AVX halves of the registers.
        cpu.system_saves_ymm = (xcr0 & 6) == 6;
    }
    // Without leaf 7, avx2 and bit_manipulation keep their default of false.
    if (max_leaf >= 7) {
        cpuid(7);
        cpu.avx2 = avx && (regs[1] & (1u << 5)) != 0;
        cpu.bit_manipulation = (regs[1] & (1u << 3)) != 0 && (regs[1] & (1u << 8)) != 0;
    }
#endif
    return cpu;
}

line_kernel choose_line_kernel(const cpu_facts& cpu) noexcept {
    if (cpu.aarch64) return line_kernel::neon;
    if (!cpu.x86_64) return line_kernel::portable;
    // Instructions the system does not save would be lost at the first switch.
    if (cpu.avx2 && cpu.bit_manipulation && cpu.system_saves_ymm) return line_kernel::avx2;
    // The first x86-64 processors had SSE3 at most.
    return cpu.ssse3 ? line_kernel::ssse3 : line_kernel::portable;
}

namespace {

bool has_ssse3() noexcept {
    static const bool has = this_cpu().ssse3;
    return has;
}

}  // namespace

bool runs_here(line_kernel kernel) noexcept {
    switch (kernel) {
        case line_kernel::portable:
            return true;
        case line_kernel::ssse3:
            // Comparing with the best kernel would not do here: a processor whose best is avx2 has
            // SSSE3 too.
            return has_ssse3();
        case line_kernel::avx2:
            // On x86-64 avx2 is chosen whenever its conditions hold, so being the best and being
            // able to run are the same.
            return best_line_kernel() == line_kernel::avx2;
        case line_kernel::neon:
            return MESH_CONVERT_AARCH64 != 0;
    }
    return false;
}

line_kernel best_line_kernel() noexcept {
    static const line_kernel best = choose_line_kernel(this_cpu());
    return best;
}

}  // namespace kernels
