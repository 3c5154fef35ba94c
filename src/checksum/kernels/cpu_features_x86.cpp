// SPDX-License-Identifier: MIT
// Asks an x86-64 processor what it has, and the operating system what it
// saves on a context switch: the 256-bit kernels need both the instructions
// and the YMM state kept by the system (XGETBV), the 512-bit ones the ZMM and
// opmask state as well.
#include "checksum/kernels/x86.hpp"

#if defined(FWSEALCODE_KERNELS_X86)

#include <cpuid.h>

namespace fwsealcode::checksum::kernels {
namespace {

bool bit(unsigned int word, int index) {
    return ((word >> index) & 1U) != 0;
}

// XCR0, read with XGETBV; only called when the system has enabled it.
unsigned long long extendedControlRegister0() {
    unsigned int eax = 0;
    unsigned int edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

}  // namespace

CpuFeatures detectX86Features() {
    CpuFeatures features;
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return features;
    }
    features.ssse3 = bit(ecx, 9);
    features.sse41 = bit(ecx, 19);
    features.pclmul = bit(ecx, 1);
    // OSXSAVE and AVX, then XCR0: SSE and AVX state (bits 1, 2).
    if (!bit(ecx, 27) || !bit(ecx, 28)) {
        return features;
    }
    const unsigned long long xcr0 = extendedControlRegister0();
    if ((xcr0 & 0x6U) != 0x6U || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return features;
    }
    features.avx2 = bit(ebx, 5);
    features.vpclmul = bit(ecx, 10);
    // F, BW and VL, and XCR0 with the opmask, the upper halves of ZMM0-15 and
    // ZMM16-31 (bits 5, 6, 7) besides SSE and AVX.
    features.avx512 = bit(ebx, 16) && bit(ebx, 30) && bit(ebx, 31) && (xcr0 & 0xE6U) == 0xE6U;
    return features;
}

}  // namespace fwsealcode::checksum::kernels

#endif
