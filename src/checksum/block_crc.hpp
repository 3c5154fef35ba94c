// SPDX-License-Identifier: MIT
// The CRC-32 of one block, for a caller that makes the words of many small
// blocks in a row: inline by table look-ups for a block of a few bytes (at a
// fixed size the compiler unrolls them), or by a kernel the caller picked
// once, so that no block pays for the choice of its kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "checksum/kernels/crc32_tables.hpp"
#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checksum {

// The CRC-32 of the `size` bytes at `bytes`, final XOR included, made inline.
inline std::uint32_t crc32Inline(const std::uint8_t* bytes, std::size_t size) {
    return kernels::crc32Slice16(kernels::kCrcStart, bytes, size) ^ kernels::kCrcFinalXor;
}

// The CRC-32 of `bytes`, final XOR included, made by `kernel`.
inline std::uint32_t crc32By(kernels::CrcFunction kernel, std::span<const std::uint8_t> bytes) {
    return kernel(kernels::kCrcStart, bytes) ^ kernels::kCrcFinalXor;
}

}  // namespace fwsealcode::checksum
