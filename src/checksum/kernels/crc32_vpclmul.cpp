// SPDX-License-Identifier: MIT
// CRC-32 by 256-bit carry-less multiply folding (VPCLMULQDQ on YMM, AVX2).
//
// Each YMM register holds two 16-byte blocks that fold independently. Eight
// accumulators run 256 bytes apart, enough independent multiplies in flight
// to keep the multiplier busy every cycle; at the end they are halved down to
// one register, that register's two halves folded into one block, and the
// 128-bit steps take the rest. Inputs too short to fill the accumulators go to the
// 128-bit kernel.
#include "checksum/kernels/crc32_fold256.hpp"

#if defined(FWSEALCODE_KERNELS_X86_256)

namespace fwsealcode::checksum::kernels {
namespace {

using namespace crc32_folding;

constexpr std::size_t kAccumulators = 8;
constexpr std::size_t kStride = kAccumulators * 32;
constexpr FoldPair kFoldStride = foldBy(static_cast<int>(kStride * 8));
// For 4, 2 and 1 accumulators left: strides of 1024, 512 and 256 bits.
constexpr FoldPair kFoldHalves[] = {foldBy(1024), foldBy(512), foldBy(256)};
static_assert(kAccumulators == 8, "kFoldHalves holds the constants for halving eight");

// The loads that fill the accumulators. GCC's generic tuning splits a plain
// unaligned 256-bit load into two 128-bit halves, and for these it went
// through the stack, stalling on store forwarding at every call; VLDDQU is
// left whole. (Inside the loops the loads fold into the XOR and stay whole.)
FWSEALCODE_TARGET_VPCLMUL inline __m256i loadWhole256(const std::uint8_t* p) {
    return _mm256_lddqu_si256(reinterpret_cast<const __m256i*>(p));
}

// Moves each of the first `Live` accumulators onto the one `Live` registers
// after it, then takes what is left of the input at the new, shorter stride.
template <std::size_t Live>
FWSEALCODE_TARGET_VPCLMUL inline void halve(__m256i (&acc)[kAccumulators], FoldPair pair,
                                            const std::uint8_t*& p, std::size_t& n) {
    const __m256i k = constants256(pair);
    for (std::size_t i = 0; i < Live; ++i) {
        acc[i] = _mm256_xor_si256(acc[i + Live], fold256(acc[i], k));
    }
    while (n >= Live * 32) {
        for (std::size_t i = 0; i < Live; ++i) {
            acc[i] = _mm256_xor_si256(fold256(acc[i], k), load256(p + 32 * i));
        }
        p += Live * 32;
        n -= Live * 32;
    }
}

}  // namespace

FWSEALCODE_TARGET_VPCLMUL std::uint32_t crc32Vpclmul(std::uint32_t reg,
                                                     std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    if (n < 2 * kStride) {
        return crc32Clmul(reg, bytes);
    }
    __m256i acc[kAccumulators];
    for (std::size_t i = 0; i < kAccumulators; ++i) {
        acc[i] = loadWhole256(p + 32 * i);
    }
    acc[0] =
        _mm256_xor_si256(acc[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
    p += kStride;
    n -= kStride;
    const __m256i kStrideFold = constants256(kFoldStride);
    while (n >= kStride) {
        for (std::size_t i = 0; i < kAccumulators; ++i) {
            acc[i] = _mm256_xor_si256(fold256(acc[i], kStrideFold), load256(p + 32 * i));
        }
        p += kStride;
        n -= kStride;
    }
    // Halve the accumulators until one is left (see halve()); the merges of
    // a level are independent, so the end costs three multiply latencies,
    // not seven.
    halve<4>(acc, kFoldHalves[0], p, n);
    halve<2>(acc, kFoldHalves[1], p, n);
    halve<1>(acc, kFoldHalves[2], p, n);
    const __m256i one = acc[0];
    return finish128(halvesInto128(one), p, n);
}

}  // namespace fwsealcode::checksum::kernels

#endif
