// The table-driven CRC-32 kernel, for every processor: slice-by-16.
#include "checksum/kernels/crc32_tables.hpp"
#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checksum::kernels {

std::uint32_t crc32Portable(std::uint32_t reg, std::span<const std::uint8_t> bytes) {
    return crc32Slice16(reg, bytes.data(), bytes.size());
}

}  // namespace fwsealcode::checksum::kernels
