// The list of kernels of this build and the one-time choice among them.
#include "checksum/kernels/kernels.hpp"

#include <array>

#include "checksum/kernels/x86.hpp"

namespace fwsealcode::checksum::kernels {
namespace {

bool always() {
    return true;
}

#if defined(FWSEALCODE_KERNELS_X86)
bool hasClmul() {
    return cpuFeatures().pclmul && cpuFeatures().sse41;
}
#endif
#if defined(FWSEALCODE_KERNELS_X86_256)
bool hasVpclmul() {
    return hasClmul() && cpuFeatures().avx2 && cpuFeatures().vpclmul;
}
bool hasVpclmul512() {
    return hasVpclmul() && cpuFeatures().avx512;
}
bool hasAvx2() {
    return cpuFeatures().avx2;
}
#endif

constexpr std::array kCrcKernels {
    CrcKernel{"crc32 portable slice-by-16", crc32Portable, always},
#if defined(FWSEALCODE_KERNELS_X86)
        CrcKernel{"crc32 pclmulqdq 128-bit", crc32Clmul, hasClmul},
#endif
#if defined(FWSEALCODE_KERNELS_X86_256)
        CrcKernel{"crc32 vpclmulqdq 256-bit", crc32Vpclmul, hasVpclmul},
        CrcKernel{"crc32 vpclmulqdq 512-bit", crc32Vpclmul512, hasVpclmul512},
#endif
};

constexpr std::array kSumKernels {
    SumKernel{"sum32 portable", sum32Portable, always},
#if defined(FWSEALCODE_KERNELS_X86_256)
        SumKernel{"sum32 avx2", sum32Avx2, hasAvx2},
#endif
};

template <typename Kernel>
const Kernel& fastestSupported(std::span<const Kernel> kernels) {
    const Kernel* best = &kernels.front();
    for (const Kernel& kernel : kernels) {
        if (kernel.supported()) {
            best = &kernel;
        }
    }
    return *best;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
#if defined(FWSEALCODE_KERNELS_X86)
    static const CpuFeatures features = detectX86Features();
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

const CrcKernel& selectedCrcKernel() {
    static const CrcKernel& chosen = fastestSupported(crcKernels());
    return chosen;
}

const SumKernel& selectedSumKernel() {
    static const SumKernel& chosen = fastestSupported(sumKernels());
    return chosen;
}

}  // namespace fwsealcode::checksum::kernels
