// The table-driven CRC-32 kernel, for every processor: slice-by-16.
#include <array>
#include <cstddef>

#include "checksum/kernels/crc32_constants.hpp"
#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checksum::kernels {
namespace {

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

constexpr CrcTables kCrcTables = makeCrcTables();

// Four bytes as a little-endian word, whatever the host's byte order.
inline std::uint32_t littleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::uint32_t crc32Portable(std::uint32_t reg, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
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
    while (n > 0) {
        reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFFU];
        ++p;
        --n;
    }
    return reg;
}

}  // namespace fwsealcode::checksum::kernels
