// SPDX-License-Identifier: MIT
// The 256-bit folding steps that the whole-run and the many-blocks
// VPCLMULQDQ kernels share: the constants in both lanes, a load, one fold
// of two 16-byte blocks at once, and a register's two halves folded into one
// 128-bit block for the 128-bit steps. Included only by the kernel files;
// every function carries the instruction sets it needs.
#pragma once

#include "checksum/kernels/crc32_fold128.hpp"

#if defined(FWSEALCODE_KERNELS_X86_256)

#define FWSEALCODE_TARGET_VPCLMUL __attribute__((target("vpclmulqdq,pclmul,avx2,sse4.1")))

namespace fwsealcode::checksum::kernels::crc32_folding {

FWSEALCODE_TARGET_VPCLMUL inline __m256i constants256(FoldPair pair) {
    const auto low = static_cast<long long>(pair.low);
    const auto high = static_cast<long long>(pair.high);
    return _mm256_set_epi64x(high, low, high, low);
}

FWSEALCODE_TARGET_VPCLMUL inline __m256i load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Both 16-byte blocks of `acc` moved along by the distance `k` stands for.
FWSEALCODE_TARGET_VPCLMUL inline __m256i fold256(__m256i acc, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                            _mm256_clmulepi64_epi128(acc, k, 0x11));
}

// The register's low block folded onto its high one: the 128-bit block that
// stands for both, for finish128().
FWSEALCODE_TARGET_VPCLMUL inline __m128i halvesInto128(__m256i one) {
    return _mm_xor_si128(_mm256_extracti128_si256(one, 1),
                         fold128(_mm256_castsi256_si128(one), constants128(kFold128)));
}

}  // namespace fwsealcode::checksum::kernels::crc32_folding

#endif
