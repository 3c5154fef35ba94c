// SPDX-License-Identifier: MIT
// Which wide kernels this build can make, and their declarations.
//
// The wide kernels need GCC or Clang on x86-64: each one is compiled for its
// own instruction set through a target attribute, so the rest of the program
// stays plain x86-64. A build with FWSEALCODE_PORTABLE_KERNELS has none.
//
// Windows: the x86-64 calling convention there only promises 16-byte stack
// alignment, and GCC for MinGW cannot realign the stack for a spilled 32- or
// 64-byte register; an aligned move (vmovdqa, vmovaps) of such a spill would
// fault. The build assembles the kernels with every aligned vector move
// turned into its unaligned form (same speed on the processors that have
// these instructions) and says so with FWSEALCODE_UNALIGNED_VECTOR_MOVES;
// without that the 256-bit and wider kernels stay out of a Windows build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "checksum/kernels/kernels.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(FWSEALCODE_PORTABLE_KERNELS)
#define FWSEALCODE_KERNELS_X86 1
#if !defined(_WIN32) || defined(FWSEALCODE_UNALIGNED_VECTOR_MOVES)
#define FWSEALCODE_KERNELS_X86_256 1
#endif
#endif

namespace fwsealcode::checksum::kernels {

// What the detection reads of an x86-64 processor and its operating system.
struct X86Identification {
    std::uint32_t leaf1Ecx = 0;  // CPUID leaf 1
    bool hasLeaf7 = false;       // CPUID leaf 7 exists
    std::uint32_t leaf7Ebx = 0;  // CPUID leaf 7, sub-leaf 0
    std::uint32_t leaf7Ecx = 0;  //
    std::uint64_t xcr0 = 0;      // XGETBV, read only when leaf 1 says OSXSAVE
};

// The kernels that identification lets run: an instruction set counts only
// where the system also saves its registers on a context switch (XCR0), or
// the first wide instruction would fault.
CpuFeatures x86FeaturesOf(const X86Identification& id);

#if defined(FWSEALCODE_KERNELS_X86)
// The processor's answer, read with CPUID and XGETBV.
CpuFeatures detectX86Features();

// 128-bit carry-less multiply folding: PCLMULQDQ and SSE4.1.
std::uint32_t crc32Clmul(std::uint32_t reg, std::span<const std::uint8_t> bytes);
// Short blocks one at a time, each reduced from its first 16 bytes on.
void crc32ClmulBlocks(const std::uint8_t* from, std::size_t blockSize, std::size_t count,
                      std::uint32_t* words);
// The scan with 16 chains side by side, in byte slices: SSSE3.
ScanState scanSsse3(const std::uint8_t* bytes, std::size_t count, ScanState start, CrcFunction crc,
                    SumFunction sum, std::vector<ScanHit>& hits);
#endif

#if defined(FWSEALCODE_KERNELS_X86_256)
// 256-bit folding with several accumulators: VPCLMULQDQ and AVX2.
std::uint32_t crc32Vpclmul(std::uint32_t reg, std::span<const std::uint8_t> bytes);
// 512-bit folding with several accumulators: VPCLMULQDQ and AVX-512 F, VL, BW.
std::uint32_t crc32Vpclmul512(std::uint32_t reg, std::span<const std::uint8_t> bytes);
// Blocks of 16, 32 or 48 bytes four at a time, one in each 128-bit lane.
void crc32Vpclmul512Blocks(const std::uint8_t* from, std::size_t blockSize, std::size_t count,
                           std::uint32_t* words);
// Byte sums with VPSADBW: AVX2.
std::uint32_t sum32Avx2(std::uint32_t sum, std::span<const std::uint8_t> bytes);
// The scan with 32 chains side by side, in byte slices: AVX2.
ScanState scanAvx2(const std::uint8_t* bytes, std::size_t count, ScanState start, CrcFunction crc,
                   SumFunction sum, std::vector<ScanHit>& hits);
// The same compiled for AVX-512 F, VL and BW: 32 registers and three-input
// logic on the same 256-bit vectors.
ScanState scanAvx512(const std::uint8_t* bytes, std::size_t count, ScanState start, CrcFunction crc,
                     SumFunction sum, std::vector<ScanHit>& hits);
#endif

}  // namespace fwsealcode::checksum::kernels
