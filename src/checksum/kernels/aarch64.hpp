// SPDX-License-Identifier: MIT
// Which AArch64 kernels this build can make, and their declarations.
//
// The AArch64 kernels need GCC or Clang on little-endian AArch64: each one is
// compiled for its own extension through a target attribute (CRC32, PMULL,
// SHA3's EOR3), so the rest of the program stays plain ARMv8.0-A. Advanced
// SIMD is part of every AArch64 Linux system and needs no attribute. A build
// with FWSEALCODE_PORTABLE_KERNELS has none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "checksum/kernels/kernels.hpp"

#if defined(__aarch64__) && defined(__ARM_ARCH_ISA_A64) &&                  \
    (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(FWSEALCODE_PORTABLE_KERNELS)
#define FWSEALCODE_KERNELS_AARCH64 1
#endif

namespace fwsealcode::checksum::kernels {

// The bits of the Linux auxiliary vector's AT_HWCAP word that the kernels
// ask about (the system's HWCAP_CRC32, HWCAP_PMULL, HWCAP_SHA3).
inline constexpr std::uint64_t kHwcapPmull = std::uint64_t{1} << 4;
inline constexpr std::uint64_t kHwcapCrc32 = std::uint64_t{1} << 7;
inline constexpr std::uint64_t kHwcapSha3 = std::uint64_t{1} << 17;

// The kernels an AT_HWCAP word lets run.
CpuFeatures aarch64FeaturesOf(std::uint64_t hwcap);

#if defined(FWSEALCODE_KERNELS_AARCH64)
// The system's answer, read with getauxval(AT_HWCAP).
CpuFeatures detectAarch64Features();

// The CRC32X, CRC32W, CRC32H and CRC32B instructions, eight bytes at a time.
std::uint32_t crc32Armv8(std::uint32_t reg, std::span<const std::uint8_t> bytes);
// Four blocks at a time, one chain of CRC32 instructions each, so that the
// instruction's latency is hidden behind the other three.
void crc32Armv8Blocks(const std::uint8_t* from, std::size_t blockSize, std::size_t count,
                      std::uint32_t* words);
// The same four side by side for blocks at a fixed stride, giving their
// registers (a CrcStridedFunction).
void crc32StridedArmv8(const std::uint8_t* from, std::size_t blockSize, std::size_t stride,
                       std::size_t count, std::uint32_t* regs);
// 128-bit carry-less multiply folding with PMULL (runs from kPmullFrom bytes
// on; shorter ones, and the last bytes, with the CRC32 instructions).
std::uint32_t crc32Pmull(std::uint32_t reg, std::span<const std::uint8_t> bytes);
// The same with each fold's two products and the next data joined by one EOR3.
std::uint32_t crc32PmullEor3(std::uint32_t reg, std::span<const std::uint8_t> bytes);
// Byte sums with UADALP on Advanced SIMD.
std::uint32_t sum32Neon(std::uint32_t sum, std::span<const std::uint8_t> bytes);
#endif

// Below this many bytes the folding kernels leave a run to the CRC32
// instructions: the setup of the four accumulators, their joining and the
// last 16 to 79 bytes cost about what the CRC32 instructions take for a few
// hundred bytes.
inline constexpr std::size_t kPmullFrom = 1024;

}  // namespace fwsealcode::checksum::kernels
