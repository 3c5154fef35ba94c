// SPDX-License-Identifier: MIT
// The portable sum32 kernel.
#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checksum::kernels {

std::uint32_t sum32Portable(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
    // A 64-bit accumulator cannot overflow before 2^56 bytes; wrapping to 32
    // bits once at the end gives the same result as wrapping at every byte.
    std::uint64_t acc = sum;
    for (const std::uint8_t val : bytes) {
        acc += val;
    }
    return static_cast<std::uint32_t>(acc);
}

}  // namespace fwsealcode::checksum::kernels
