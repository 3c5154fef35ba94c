// SPDX-License-Identifier: MIT
#include "checksum/kernels/crc32_strided.hpp"

#include <array>

#include "checksum/kernels/aarch64.hpp"
#include "checksum/kernels/crc32_fold256.hpp"
#include "checksum/kernels/crc32_tables.hpp"
#include "checksum/kernels/x86.hpp"

namespace fwsealcode::checksum::kernels {

void crc32StridedPortable(const std::uint8_t* from, std::size_t blockSize, std::size_t stride,
                          std::size_t count, std::uint32_t* regs) {
    for (std::size_t i = 0; i < count; ++i, from += stride) {
        regs[i] = crc32Slice16(kCrcStart, from, blockSize);
    }
}

namespace {

// Each block through the CRC kernel the process chose.
void crc32StridedBySelected(const std::uint8_t* from, std::size_t blockSize, std::size_t stride,
                            std::size_t count, std::uint32_t* regs) {
    const CrcFunction run = selectedCrcKernel().run;
    for (std::size_t i = 0; i < count; ++i, from += stride) {
        regs[i] = run(kCrcStart, {from, blockSize});
    }
}

#if defined(FWSEALCODE_KERNELS_X86_256)

using namespace crc32_folding;

// Blocks folded side by side, two 256-bit accumulators each: eight
// independent multiply chains, as many as the whole-run kernel keeps.
constexpr std::size_t kLanes = 4;

// kLanes blocks of `size` bytes (64 at least) from `at[i]`.
FWSEALCODE_TARGET_VPCLMUL void foldLanes(const std::array<const std::uint8_t*, kLanes>& at,
                                         std::size_t size, std::uint32_t* regs) {
    const __m256i k64Bytes = constants256(kFold512);
    const __m256i k32Bytes = constants256(kFold256);
    const __m256i start = _mm256_zextsi128_si256(_mm_cvtsi32_si128(-1));
    __m256i a[kLanes];
    __m256i b[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) {
        a[i] = _mm256_xor_si256(load256(at[i]), start);
        b[i] = load256(at[i] + 32);
    }
    std::size_t done = 64;
    for (; done + 64 <= size; done += 64) {
        for (std::size_t i = 0; i < kLanes; ++i) {
            a[i] = _mm256_xor_si256(fold256(a[i], k64Bytes), load256(at[i] + done));
            b[i] = _mm256_xor_si256(fold256(b[i], k64Bytes), load256(at[i] + done + 32));
        }
    }
    // Each block's two accumulators into one, then its tail and reduction.
    for (std::size_t i = 0; i < kLanes; ++i) {
        __m256i one = _mm256_xor_si256(b[i], fold256(a[i], k32Bytes));
        std::size_t n = done;
        if (n + 32 <= size) {
            one = _mm256_xor_si256(fold256(one, k32Bytes), load256(at[i] + n));
            n += 32;
        }
        regs[i] = finish128(halvesInto128(one), at[i] + n, size - n);
    }
}

FWSEALCODE_TARGET_VPCLMUL void crc32StridedVpclmul(const std::uint8_t* from, std::size_t blockSize,
                                                   std::size_t stride, std::size_t count,
                                                   std::uint32_t* regs) {
    if (blockSize < 64) {
        // Below two accumulators' worth: each block's folds and reduction
        // straight from its first 16 bytes, the blocks still independent.
        for (std::size_t i = 0; i < count; ++i, from += stride) {
            regs[i] = blockSize < 16
                          ? crc32Slice16(kCrcStart, from, blockSize)
                          : finish128(_mm_xor_si128(load128(from), _mm_cvtsi32_si128(-1)),
                                      from + 16, blockSize - 16);
        }
        return;
    }
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        std::array<const std::uint8_t*, kLanes> at{};
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            at[lane] = from + (i + lane) * stride;
        }
        foldLanes(at, blockSize, regs + i);
    }
    for (; i < count; ++i) {
        regs[i] = crc32Vpclmul(kCrcStart, {from + i * stride, blockSize});
    }
}

bool hasVpclmulOnly(const CpuFeatures& features) {
    return features.pclmul && features.sse41 && features.avx2 && features.vpclmul;
}

#endif

#if defined(FWSEALCODE_KERNELS_AARCH64)

// Blocks below kPmullFrom four side by side with the CRC32 instructions,
// where one call per block runs one dependent chain of them; longer blocks
// each through the chosen kernel, which folds them with PMULL where it can.
void crc32StridedAarch64(const std::uint8_t* from, std::size_t blockSize, std::size_t stride,
                         std::size_t count, std::uint32_t* regs) {
    if (blockSize < kPmullFrom) {
        crc32StridedArmv8(from, blockSize, stride, count, regs);
    } else {
        crc32StridedBySelected(from, blockSize, stride, count, regs);
    }
}

bool hasCrc32Instructions(const CpuFeatures& features) {
    return features.crc32;
}

#endif

bool always(const CpuFeatures& /*features*/) {
    return true;
}

constexpr std::array kStridedKernels {
    CrcStridedKernel{"crc32 strided portable slice-by-16", crc32StridedPortable, always},
#if defined(FWSEALCODE_KERNELS_X86_256)
        CrcStridedKernel{"crc32 strided vpclmulqdq 256-bit", crc32StridedVpclmul, hasVpclmulOnly},
#endif
#if defined(FWSEALCODE_KERNELS_AARCH64)
        CrcStridedKernel{"crc32 strided armv8 crc32 instructions", crc32StridedAarch64,
                         hasCrc32Instructions},
#endif
};

}  // namespace

std::span<const CrcStridedKernel> crcStridedKernels() {
    return kStridedKernels;
}

CrcStridedFunction chooseCrcStrided(const CpuFeatures& features) {
#if defined(FWSEALCODE_KERNELS_X86_256)
    if (chooseCrcKernel(features).run == crc32Vpclmul) {
        return crc32StridedVpclmul;
    }
#endif
#if defined(FWSEALCODE_KERNELS_AARCH64)
    // All three AArch64 kernels take short runs with the CRC32 instructions.
    if (features.crc32 && chooseCrcKernel(features).run != crc32Portable) {
        return crc32StridedAarch64;
    }
#endif
    return chooseCrcKernel(features).run == crc32Portable ? crc32StridedPortable
                                                          : crc32StridedBySelected;
}

CrcStridedFunction selectedCrcStrided() {
    static const CrcStridedFunction chosen = chooseCrcStrided(cpuFeatures());
    return chosen;
}

}  // namespace fwsealcode::checksum::kernels
