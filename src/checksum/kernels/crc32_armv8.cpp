// SPDX-License-Identifier: MIT
// CRC-32 with the ARMv8 CRC32 instructions: they step the reflected IEEE
// 802.3 register (the polynomial of every kernel here, not CRC32C's) through
// 8, 4, 2 or 1 bytes each. One instruction depends on the one before, so a
// single run goes at the instruction's latency; many blocks go four side by
// side.
#include "checksum/kernels/aarch64.hpp"

#if defined(FWSEALCODE_KERNELS_AARCH64)

#include <arm_acle.h>

#include <cstring>

#define FWSEALCODE_TARGET_CRC __attribute__((target("+crc")))

namespace fwsealcode::checksum::kernels {
namespace {

template <typename Word>
Word load(const std::uint8_t* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The register through the last n < 8 bytes at p.
FWSEALCODE_TARGET_CRC inline std::uint32_t crcTail(std::uint32_t reg, const std::uint8_t* p,
                                                   std::size_t n) {
    if ((n & 4U) != 0) {
        reg = __crc32w(reg, load<std::uint32_t>(p));
        p += 4;
    }
    if ((n & 2U) != 0) {
        reg = __crc32h(reg, load<std::uint16_t>(p));
        p += 2;
    }
    if ((n & 1U) != 0) {
        reg = __crc32b(reg, *p);
    }
    return reg;
}

}  // namespace

FWSEALCODE_TARGET_CRC std::uint32_t crc32Armv8(std::uint32_t reg,
                                               std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 32) {
        reg = __crc32d(reg, load<std::uint64_t>(p));
        reg = __crc32d(reg, load<std::uint64_t>(p + 8));
        reg = __crc32d(reg, load<std::uint64_t>(p + 16));
        reg = __crc32d(reg, load<std::uint64_t>(p + 24));
        p += 32;
        n -= 32;
    }
    while (n >= 8) {
        reg = __crc32d(reg, load<std::uint64_t>(p));
        p += 8;
        n -= 8;
    }
    return crcTail(reg, p, n);
}

FWSEALCODE_TARGET_CRC void crc32StridedArmv8(const std::uint8_t* from, std::size_t blockSize,
                                             std::size_t stride, std::size_t count,
                                             std::uint32_t* regs) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint8_t* p0 = from;
        const std::uint8_t* p1 = from + stride;
        const std::uint8_t* p2 = from + 2 * stride;
        const std::uint8_t* p3 = from + 3 * stride;
        std::uint32_t r0 = kCrcStart;
        std::uint32_t r1 = kCrcStart;
        std::uint32_t r2 = kCrcStart;
        std::uint32_t r3 = kCrcStart;
        std::size_t n = blockSize;
        for (; n >= 8; n -= 8) {
            r0 = __crc32d(r0, load<std::uint64_t>(p0));
            r1 = __crc32d(r1, load<std::uint64_t>(p1));
            r2 = __crc32d(r2, load<std::uint64_t>(p2));
            r3 = __crc32d(r3, load<std::uint64_t>(p3));
            p0 += 8;
            p1 += 8;
            p2 += 8;
            p3 += 8;
        }
        regs[i] = crcTail(r0, p0, n);
        regs[i + 1] = crcTail(r1, p1, n);
        regs[i + 2] = crcTail(r2, p2, n);
        regs[i + 3] = crcTail(r3, p3, n);
        from += 4 * stride;
    }
    for (; i < count; ++i) {
        regs[i] = crc32Armv8(kCrcStart, {from, blockSize});
        from += stride;
    }
}

void crc32Armv8Blocks(const std::uint8_t* from, std::size_t blockSize, std::size_t count,
                      std::uint32_t* words) {
    crc32StridedArmv8(from, blockSize, blockSize, count, words);
    for (std::size_t i = 0; i < count; ++i) {
        words[i] ^= kCrcFinalXor;
    }
}

}  // namespace fwsealcode::checksum::kernels

#endif
