// SPDX-License-Identifier: MIT
// Asks Linux on AArch64 what the processor has: the system reads the ID
// registers, which user code may not, and hands the answer to every program
// in its auxiliary vector (AT_HWCAP).
#include "checksum/kernels/aarch64.hpp"

#if defined(FWSEALCODE_KERNELS_AARCH64)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace fwsealcode::checksum::kernels {

CpuFeatures aarch64FeaturesOf(std::uint64_t hwcap) {
    CpuFeatures features;
    features.crc32 = (hwcap & kHwcapCrc32) != 0;
    features.pmull = (hwcap & kHwcapPmull) != 0;
    features.sha3 = (hwcap & kHwcapSha3) != 0;
    return features;
}

#if defined(FWSEALCODE_KERNELS_AARCH64)

static_assert(kHwcapCrc32 == HWCAP_CRC32);
static_assert(kHwcapPmull == HWCAP_PMULL);
static_assert(kHwcapSha3 == HWCAP_SHA3);

CpuFeatures detectAarch64Features() {
    return aarch64FeaturesOf(getauxval(AT_HWCAP));
}

#endif

}  // namespace fwsealcode::checksum::kernels
