// SPDX-License-Identifier: MIT
// sum32 with AVX2: VPSADBW against zero adds each group of eight bytes into a
// 64-bit lane, so one instruction takes 32 bytes. Four accumulators keep the
// adds independent; 64-bit lanes cannot overflow before 2^56 bytes, and the
// wrap to 32 bits comes once at the end, which gives the same result as
// wrapping at every byte.
#include "checksum/kernels/x86.hpp"

#if defined(FWSEALCODE_KERNELS_X86_256)

#include <immintrin.h>

#include <cstddef>

namespace fwsealcode::checksum::kernels {
namespace {

#define FWSEALCODE_TARGET_AVX2 __attribute__((target("avx2")))

FWSEALCODE_TARGET_AVX2 inline __m256i sumOf32(const std::uint8_t* p) {
    return _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                           _mm256_setzero_si256());
}

}  // namespace

FWSEALCODE_TARGET_AVX2 std::uint32_t sum32Avx2(std::uint32_t sum,
                                               std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    __m256i a0 = _mm256_setzero_si256();
    __m256i a1 = _mm256_setzero_si256();
    __m256i a2 = _mm256_setzero_si256();
    __m256i a3 = _mm256_setzero_si256();
    while (n >= 128) {
        a0 = _mm256_add_epi64(a0, sumOf32(p));
        a1 = _mm256_add_epi64(a1, sumOf32(p + 32));
        a2 = _mm256_add_epi64(a2, sumOf32(p + 64));
        a3 = _mm256_add_epi64(a3, sumOf32(p + 96));
        p += 128;
        n -= 128;
    }
    while (n >= 32) {
        a0 = _mm256_add_epi64(a0, sumOf32(p));
        p += 32;
        n -= 32;
    }
    const __m256i all = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    std::uint64_t acc = sum + static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) +
                        static_cast<std::uint64_t>(_mm_extract_epi64(half, 1));
    for (; n > 0; --n, ++p) {
        acc += *p;
    }
    return static_cast<std::uint32_t>(acc);
}

}  // namespace fwsealcode::checksum::kernels

#endif
