// SPDX-License-Identifier: MIT
// The 128-bit folding steps that both folding kernels share: one fold, the
// tail of fewer than 16 bytes, and the reduction to the 32-bit register.
// Included only by the kernel files; every function carries the instruction
// sets it needs.
#pragma once

#include "checksum/kernels/x86.hpp"

#if defined(FWSEALCODE_KERNELS_X86)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "checksum/kernels/crc32_constants.hpp"

#define FWSEALCODE_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))

namespace fwsealcode::checksum::kernels::crc32_folding {

FWSEALCODE_TARGET_CLMUL inline __m128i constants128(FoldPair pair) {
    return _mm_set_epi64x(static_cast<long long>(pair.high), static_cast<long long>(pair.low));
}

FWSEALCODE_TARGET_CLMUL inline __m128i load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The block `acc` moved along by the distance the constants `k` stand for.
FWSEALCODE_TARGET_CLMUL inline __m128i fold128(__m128i acc, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

// Shuffle controls for a tail of t bytes: 16 bytes from offset t keep the
// first t bytes of a block and move them to its end; 16 bytes from offset
// 16 + t drop the first t bytes and move the rest to the front. 0x80 makes a
// zero byte.
alignas(16) inline constexpr std::uint8_t kTailShuffle[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The register of a message whose folded first part is `acc` and whose last
// `n` bytes start at `p`. At least 16 bytes of the message lie before `p`.
FWSEALCODE_TARGET_CLMUL inline std::uint32_t finish128(__m128i acc, const std::uint8_t* p,
                                                       std::size_t n) {
    const __m128i k128 = constants128(kFold128);
    while (n >= 16) {
        acc = _mm_xor_si128(fold128(acc, k128), load128(p));
        p += 16;
        n -= 16;
    }
    if (n > 0) {
        // acc * x^(8n) split into what passes the 128-bit boundary (folded
        // once more) and what stays, which the tail bytes then complete.
        const __m128i keepHigh = load128(kTailShuffle + n);
        const __m128i dropLow = load128(kTailShuffle + 16 + n);
        const __m128i last = load128(p + n - 16);
        const __m128i spilled = _mm_shuffle_epi8(acc, keepHigh);
        const __m128i stays = _mm_shuffle_epi8(acc, dropLow);
        acc = _mm_xor_si128(fold128(spilled, k128), _mm_blendv_epi8(last, stays, keepHigh));
    }

    // 128 to 96 bits: the low lane times x^96 mod P onto the high lane.
    const __m128i low32Mask = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(acc, 8), _mm_clmulepi64_si128(acc, k128, 0x10));
    // 96 to 64 bits: the top 32 bits times x^64 mod P.
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(x, low32Mask), k64, 0x00));
    // Barrett: quotient = top 32 bits * mu, then remainder = x + quotient * P.
    const __m128i barrett = _mm_set_epi64x(static_cast<long long>(kBarrettQuotient),
                                           static_cast<long long>(kBarrettPolynomial));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32Mask), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32Mask), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

}  // namespace fwsealcode::checksum::kernels::crc32_folding

#endif
