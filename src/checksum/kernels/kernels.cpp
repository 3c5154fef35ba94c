// SPDX-License-Identifier: MIT
// The list of kernels of this build and the choice among them.
#include "checksum/kernels/kernels.hpp"

#include <array>

#include "checksum/kernels/aarch64.hpp"
#include "checksum/kernels/x86.hpp"

namespace fwsealcode::checksum::kernels {
namespace {

bool always(const CpuFeatures& /*features*/) {
    return true;
}

#if defined(FWSEALCODE_KERNELS_X86)
bool hasClmul(const CpuFeatures& features) {
    return features.pclmul && features.sse41;
}
bool hasSsse3(const CpuFeatures& features) {
    return features.ssse3;
}
#endif
#if defined(FWSEALCODE_KERNELS_X86_256)
bool hasVpclmul(const CpuFeatures& features) {
    return hasClmul(features) && features.avx2 && features.vpclmul;
}
bool hasAvx2(const CpuFeatures& features) {
    return features.avx2;
}
bool hasAvx512(const CpuFeatures& features) {
    return features.avx2 && features.avx512;
}
bool hasVpclmul512(const CpuFeatures& features) {
    return hasVpclmul(features) && features.avx512;
}
#endif
#if defined(FWSEALCODE_KERNELS_AARCH64)
bool hasCrc32(const CpuFeatures& features) {
    return features.crc32;
}
// The folding kernels leave short runs and the last bytes to the CRC32
// instructions.
bool hasPmull(const CpuFeatures& features) {
    return features.crc32 && features.pmull;
}
bool hasPmullEor3(const CpuFeatures& features) {
    return hasPmull(features) && features.sha3;
}
#endif

// Slower to faster: the choice takes the last one that the processor supports.
constexpr std::array kCrcKernels {
    CrcKernel{"crc32 portable slice-by-16", crc32Portable, always, crc32PortableBlocks},
#if defined(FWSEALCODE_KERNELS_X86)
        CrcKernel{"crc32 pclmulqdq 128-bit", crc32Clmul, hasClmul, crc32ClmulBlocks},
#endif
#if defined(FWSEALCODE_KERNELS_X86_256)
        CrcKernel{"crc32 vpclmulqdq 256-bit", crc32Vpclmul, hasVpclmul, crc32ClmulBlocks},
        CrcKernel{"crc32 vpclmulqdq 512-bit", crc32Vpclmul512, hasVpclmul512,
                  crc32Vpclmul512Blocks},
#endif
#if defined(FWSEALCODE_KERNELS_AARCH64)
        // Blocks short enough for the many-blocks form never reach the
        // folding: all three share the CRC32 instructions' four side by side.
        CrcKernel{"crc32 armv8 crc32 instructions", crc32Armv8, hasCrc32, crc32Armv8Blocks},
        CrcKernel{"crc32 pmull 128-bit", crc32Pmull, hasPmull, crc32Armv8Blocks},
        CrcKernel{"crc32 pmull eor3 128-bit", crc32PmullEor3, hasPmullEor3, crc32Armv8Blocks},
#endif
};

constexpr std::array kSumKernels {
    SumKernel{"sum32 portable", sum32Portable, always},
#if defined(FWSEALCODE_KERNELS_X86_256)
        SumKernel{"sum32 avx2", sum32Avx2, hasAvx2},
#endif
#if defined(FWSEALCODE_KERNELS_AARCH64)
        // Advanced SIMD is part of every AArch64 system.
        SumKernel{"sum32 neon", sum32Neon, always},
#endif
};

constexpr std::array kScanKernels {
    ScanKernel{"prefix scan portable", scanPortable, always},
#if defined(FWSEALCODE_KERNELS_X86)
        ScanKernel{"prefix scan ssse3", scanSsse3, hasSsse3},
#endif
#if defined(FWSEALCODE_KERNELS_X86_256)
        ScanKernel{"prefix scan avx2", scanAvx2, hasAvx2},
        ScanKernel{"prefix scan avx-512", scanAvx512, hasAvx512},
#endif
};

template <typename Kernel>
const Kernel& fastestSupporting(std::span<const Kernel> kernels, const CpuFeatures& features) {
    const Kernel* best = &kernels.front();
    for (const Kernel& kernel : kernels) {
        if (kernel.supports(features)) {
            best = &kernel;
        }
    }
    return *best;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
#if defined(FWSEALCODE_KERNELS_X86)
    static const CpuFeatures features = detectX86Features();
#elif defined(FWSEALCODE_KERNELS_AARCH64)
    static const CpuFeatures features = detectAarch64Features();
#else
    static const CpuFeatures features{};
#endif
    return features;
}

std::span<const CrcKernel> crcKernels() {
    return kCrcKernels;
}
std::span<const SumKernel> sumKernels() {
    return kSumKernels;
}
std::span<const ScanKernel> scanKernels() {
    return kScanKernels;
}

const CrcKernel& chooseCrcKernel(const CpuFeatures& features) {
    return fastestSupporting(crcKernels(), features);
}
const SumKernel& chooseSumKernel(const CpuFeatures& features) {
    return fastestSupporting(sumKernels(), features);
}
const ScanKernel& chooseScanKernel(const CpuFeatures& features) {
    return fastestSupporting(scanKernels(), features);
}

const CrcKernel& selectedCrcKernel() {
    static const CrcKernel& chosen = chooseCrcKernel(cpuFeatures());
    return chosen;
}
const SumKernel& selectedSumKernel() {
    static const SumKernel& chosen = chooseSumKernel(cpuFeatures());
    return chosen;
}
const ScanKernel& selectedScanKernel() {
    static const ScanKernel& chosen = chooseScanKernel(cpuFeatures());
    return chosen;
}

KernelChoice chooseKernels(const CpuFeatures& features) {
    return {.crc = chooseCrcKernel(features).name,
            .sum = chooseSumKernel(features).name,
            .scan = chooseScanKernel(features).name};
}

KernelChoice selectedKernels() {
    return {.crc = selectedCrcKernel().name,
            .sum = selectedSumKernel().name,
            .scan = selectedScanKernel().name};
}

}  // namespace fwsealcode::checksum::kernels
