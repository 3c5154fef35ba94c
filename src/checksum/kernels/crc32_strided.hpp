// SPDX-License-Identifier: MIT
// The CRC-32 registers of many blocks of one size lying at a fixed stride:
// the blocks of an upgrade file, each followed by its word. One call per
// block leaves each block's last folds and its reduction to 32 bits (a chain
// of dependent multiplies) waiting on each other; here several blocks fold
// side by side, so the multiplier stays busy across the blocks' ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checksum::kernels {

// Writes to regs[i] the register (from kCrcStart, before the final XOR) of
// each of `count` blocks of `blockSize` bytes, the first at `from` and each
// `stride` bytes behind the one before.
using CrcStridedFunction = void (*)(const std::uint8_t* from, std::size_t blockSize,
                                    std::size_t stride, std::size_t count, std::uint32_t* regs);

struct CrcStridedKernel {
    std::string_view name;
    CrcStridedFunction run;
    bool (*supports)(const CpuFeatures& features);
};

// The portable form, one slice-by-16 run per block: the reference.
void crc32StridedPortable(const std::uint8_t* from, std::size_t blockSize, std::size_t stride,
                          std::size_t count, std::uint32_t* regs);

// Every strided kernel of this build, the portable one first.
std::span<const CrcStridedKernel> crcStridedKernels();

// The strided kernel for a processor with `features`: the 256-bit one where
// the 256-bit CRC kernel is the one chosen (with AVX-512 the 512-bit kernel
// a block at a time stays the faster); on AArch64 with the CRC32
// instructions, four short blocks side by side with them; else each block
// through the chosen CRC kernel, as one call per block does.
CrcStridedFunction chooseCrcStrided(const CpuFeatures& features);
CrcStridedFunction selectedCrcStrided();

}  // namespace fwsealcode::checksum::kernels
