// SPDX-License-Identifier: MIT
// CRC-32 by 128-bit carry-less multiply folding (PCLMULQDQ).
//
// Four 16-byte accumulators run 64 bytes apart, so four independent multiply
// chains hide the multiplier's latency; they are then folded into one, which
// takes the last whole blocks, the tail and the final reduction.
#include "checksum/kernels/crc32_fold128.hpp"

#if defined(FWSEALCODE_KERNELS_X86)

namespace fwsealcode::checksum::kernels {

using namespace crc32_folding;

namespace {

// On a processor whose multiplier takes one PCLMULQDQ every two cycles (AMD
// Zen 1) this kernel is bound by the multiplies only while the bytes are in
// the caches: beyond them the hardware prefetcher alone left it at 0.52 to
// 0.76 times the speed of peers that prefetch, and one software prefetch a
// kilobyte ahead per 64 bytes brought 16 MiB and 64 MiB level with them.
// Where the hardware keeps up (a later EPYC, with AVX-512), it changes
// nothing at any size from 64 B to 64 MiB. The wider kernels, measured on
// that one, gained nothing from it either, and go without.
constexpr std::size_t kPrefetchAhead = 1024;

}  // namespace

FWSEALCODE_TARGET_CLMUL std::uint32_t crc32Clmul(std::uint32_t reg,
                                                 std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    if (n < 16) {
        return crc32Portable(reg, bytes);
    }
    // The register enters as an XOR onto the first four message bytes.
    const __m128i start = _mm_cvtsi32_si128(static_cast<int>(reg));
    if (n < 64) {
        return finish128(_mm_xor_si128(load128(p), start), p + 16, n - 16);
    }
    __m128i a0 = _mm_xor_si128(load128(p), start);
    __m128i a1 = load128(p + 16);
    __m128i a2 = load128(p + 32);
    __m128i a3 = load128(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = constants128(kFold512);
    while (n >= 64) {
        _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead), _MM_HINT_NTA);
        a0 = _mm_xor_si128(fold128(a0, k512), load128(p));
        a1 = _mm_xor_si128(fold128(a1, k512), load128(p + 16));
        a2 = _mm_xor_si128(fold128(a2, k512), load128(p + 32));
        a3 = _mm_xor_si128(fold128(a3, k512), load128(p + 48));
        p += 64;
        n -= 64;
    }
    const __m128i k128 = constants128(kFold128);
    a1 = _mm_xor_si128(a1, fold128(a0, k128));
    a2 = _mm_xor_si128(a2, fold128(a1, k128));
    a3 = _mm_xor_si128(a3, fold128(a2, k128));
    return finish128(a3, p, n);
}

FWSEALCODE_TARGET_CLMUL void crc32ClmulBlocks(const std::uint8_t* from, std::size_t blockSize,
                                              std::size_t count, std::uint32_t* words) {
    if (blockSize < 16) {
        crc32PortableBlocks(from, blockSize, count, words);
        return;
    }
    // The blocks are independent: the multiplies of one overlap the next's.
    const __m128i start = _mm_cvtsi32_si128(-1);
    for (std::size_t i = 0; i < count; ++i) {
        words[i] =
            finish128(_mm_xor_si128(load128(from), start), from + 16, blockSize - 16) ^ 0xFFFFFFFFU;
        from += blockSize;
    }
}

}  // namespace fwsealcode::checksum::kernels

#endif
