// SPDX-License-Identifier: MIT
// Asks an x86-64 processor what it has, and the operating system what it
// saves on a context switch: the 256-bit kernels need both the instructions
// and the YMM state kept by the system (XGETBV), the 512-bit ones the ZMM and
// opmask state as well.
#include "checksum/kernels/x86.hpp"

#if defined(FWSEALCODE_KERNELS_X86)
#include <cpuid.h>
#endif

namespace fwsealcode::checksum::kernels {
namespace {

bool bit(std::uint64_t word, int index) {
    return ((word >> index) & 1U) != 0;
}

}  // namespace

CpuFeatures x86FeaturesOf(const X86Identification& id) {
    CpuFeatures features;
    features.ssse3 = bit(id.leaf1Ecx, 9);
    features.sse41 = bit(id.leaf1Ecx, 19);
    features.pclmul = bit(id.leaf1Ecx, 1);
    // OSXSAVE and AVX, then XCR0: SSE and AVX state (bits 1, 2).
    if (!bit(id.leaf1Ecx, 27) || !bit(id.leaf1Ecx, 28)) {
        return features;
    }
    if ((id.xcr0 & 0x6U) != 0x6U || !id.hasLeaf7) {
        return features;
    }
    features.avx2 = bit(id.leaf7Ebx, 5);
    features.vpclmul = bit(id.leaf7Ecx, 10);
    // F, BW and VL, and XCR0 with the opmask, the upper halves of ZMM0-15 and
    // ZMM16-31 (bits 5, 6, 7) besides SSE and AVX.
    features.avx512 = bit(id.leaf7Ebx, 16) && bit(id.leaf7Ebx, 30) && bit(id.leaf7Ebx, 31) &&
                      (id.xcr0 & 0xE6U) == 0xE6U;
    return features;
}

#if defined(FWSEALCODE_KERNELS_X86)

namespace {

// XCR0, read with XGETBV; only called when the system has enabled it.
std::uint64_t extendedControlRegister0() {
    unsigned int eax = 0;
    unsigned int edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

}  // namespace

CpuFeatures detectX86Features() {
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return {};
    }
    X86Identification id;
    id.leaf1Ecx = ecx;
    // XGETBV is an invalid instruction where the system has not enabled it.
    if (((ecx >> 27) & 1U) != 0) {
        id.xcr0 = extendedControlRegister0();
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        id.hasLeaf7 = true;
        id.leaf7Ebx = ebx;
        id.leaf7Ecx = ecx;
    }
    return x86FeaturesOf(id);
}

#endif

}  // namespace fwsealcode::checksum::kernels
