// SPDX-License-Identifier: MIT
// sum32 with Advanced SIMD: UADALP adds each pair of bytes of a 16-byte
// vector into a 16-bit lane of an accumulator. Four accumulators keep the
// adds independent; after at most 128 rounds of 64 bytes (each lane then
// holds at most 128 * 2 * 255 < 2^16) they are widened into 64-bit lanes,
// and the wrap to 32 bits comes once at the end, which gives the same result
// as wrapping at every byte.
#include "checksum/kernels/aarch64.hpp"

#if defined(FWSEALCODE_KERNELS_AARCH64)

#include <arm_neon.h>

#include <algorithm>
#include <cstddef>

namespace fwsealcode::checksum::kernels {
namespace {

// Rounds of 64 bytes before a 16-bit lane could overflow.
constexpr std::size_t kRoundsPerWidening = 128;

}  // namespace

std::uint32_t sum32Neon(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    uint64x2_t total = vdupq_n_u64(0);
    while (n >= 64) {
        std::size_t rounds = std::min(n / 64, kRoundsPerWidening);
        n -= rounds * 64;
        uint16x8_t s0 = vdupq_n_u16(0);
        uint16x8_t s1 = vdupq_n_u16(0);
        uint16x8_t s2 = vdupq_n_u16(0);
        uint16x8_t s3 = vdupq_n_u16(0);
        for (; rounds > 0; --rounds) {
            s0 = vpadalq_u8(s0, vld1q_u8(p));
            s1 = vpadalq_u8(s1, vld1q_u8(p + 16));
            s2 = vpadalq_u8(s2, vld1q_u8(p + 32));
            s3 = vpadalq_u8(s3, vld1q_u8(p + 48));
            p += 64;
        }
        uint32x4_t widened = vpaddlq_u16(s0);
        widened = vpadalq_u16(widened, s1);
        widened = vpadalq_u16(widened, s2);
        widened = vpadalq_u16(widened, s3);
        total = vpadalq_u32(total, widened);
    }
    std::uint64_t acc = std::uint64_t{sum} + vaddvq_u64(total);
    for (; n >= 16; n -= 16, p += 16) {
        acc += vaddlvq_u8(vld1q_u8(p));
    }
    for (; n > 0; --n, ++p) {
        acc += *p;
    }
    return static_cast<std::uint32_t>(acc);
}

}  // namespace fwsealcode::checksum::kernels

#endif
