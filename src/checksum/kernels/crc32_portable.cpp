// SPDX-License-Identifier: MIT
// The table-driven CRC-32 kernel, for every processor: slice-by-16.
#include "checksum/kernels/crc32_tables.hpp"
#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checksum::kernels {

std::uint32_t crc32Portable(std::uint32_t reg, std::span<const std::uint8_t> bytes) {
    return crc32Slice16(reg, bytes.data(), bytes.size());
}

void crc32PortableBlocks(const std::uint8_t* from, std::size_t blockSize, std::size_t count,
                         std::uint32_t* words) {
    for (std::size_t i = 0; i < count; ++i) {
        words[i] = crc32Slice16(kCrcStart, from, blockSize) ^ kCrcFinalXor;
        from += blockSize;
    }
}

}  // namespace fwsealcode::checksum::kernels
