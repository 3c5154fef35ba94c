// SPDX-License-Identifier: MIT
// The table-driven CRC-32, slice-by-16: the portable kernel, and the inline
// CRC-32 of short blocks (checksum/block_crc.hpp), where a call per block
// would cost more than the block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "checksum/kernels/crc32_constants.hpp"

namespace fwsealcode::checksum::kernels {

// tables[0] is the classic byte table; tables[k][b] is the register change of
// byte b followed by k zero bytes, so sixteen bytes go into the register with
// sixteen independent look-ups.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t reg = byte;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 1U) != 0 ? (reg >> 1) ^ crc32_folding::kReflectedPolynomial : reg >> 1;
        }
        tables[0][byte] = reg;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t prev = tables[k - 1][byte];
            tables[k][byte] = (prev >> 8) ^ tables[0][prev & 0xFFU];
        }
    }
    return tables;
}

inline constexpr CrcTables kCrcTables = makeCrcTables();

// Four bytes as a little-endian word, whatever the host's byte order.
inline std::uint32_t littleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Takes the register through the `n` bytes at `p`: sixteen at a time, then
// four at a time, then one.
inline std::uint32_t crc32Slice16(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
    const auto& t = kCrcTables;
    while (n >= 16) {
        const std::uint32_t a = littleEndian32(p) ^ reg;
        const std::uint32_t b = littleEndian32(p + 4);
        const std::uint32_t c = littleEndian32(p + 8);
        const std::uint32_t d = littleEndian32(p + 12);
        reg = t[15][a & 0xFFU] ^ t[14][(a >> 8) & 0xFFU] ^ t[13][(a >> 16) & 0xFFU] ^
              t[12][a >> 24] ^ t[11][b & 0xFFU] ^ t[10][(b >> 8) & 0xFFU] ^
              t[9][(b >> 16) & 0xFFU] ^ t[8][b >> 24] ^ t[7][c & 0xFFU] ^ t[6][(c >> 8) & 0xFFU] ^
              t[5][(c >> 16) & 0xFFU] ^ t[4][c >> 24] ^ t[3][d & 0xFFU] ^ t[2][(d >> 8) & 0xFFU] ^
              t[1][(d >> 16) & 0xFFU] ^ t[0][d >> 24];
        p += 16;
        n -= 16;
    }
    while (n >= 4) {
        const std::uint32_t a = littleEndian32(p) ^ reg;
        reg = t[3][a & 0xFFU] ^ t[2][(a >> 8) & 0xFFU] ^ t[1][(a >> 16) & 0xFFU] ^ t[0][a >> 24];
        p += 4;
        n -= 4;
    }
    while (n > 0) {
        reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFFU];
        ++p;
        --n;
    }
    return reg;
}

}  // namespace fwsealcode::checksum::kernels
