// SPDX-License-Identifier: MIT
// The checksum kernels: the inner loops of both checksum kinds, in a portable
// form and in forms that use wide x86 instructions or AArch64's CRC32,
// PMULL and Advanced SIMD instructions.
//
// Every kernel of a kind gives the same value for the same bytes; they differ
// only in speed and in the instructions they need. The wide ones are compiled
// into every x86-64 build, the AArch64 ones into every AArch64 build (each
// function carries its own instruction-set attribute), so one binary runs on
// any processor of its architecture and takes the fast road where the
// processor has it. Which kernel runs is a pure function of the features
// (chooseCrcKernel, chooseSumKernel); the process asks it once, with what the
// processor reports, and never changes its mind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fwsealcode::checksum::kernels {

// The CRC-32 register before the first byte, and the XOR that turns the
// register after the last byte into the CRC-32: all ones, both.
inline constexpr std::uint32_t kCrcStart = 0xFFFFFFFFU;
inline constexpr std::uint32_t kCrcFinalXor = 0xFFFFFFFFU;

// Takes the CRC-32 register (from kCrcStart, before the final XOR) through
// `bytes` and returns the new register.
using CrcFunction = std::uint32_t (*)(std::uint32_t reg, std::span<const std::uint8_t> bytes);

// Adds every byte value of `bytes` to `sum`, wrapping modulo 2^32.
using SumFunction = std::uint32_t (*)(std::uint32_t sum, std::span<const std::uint8_t> bytes);

// Writes the CRC-32 (final XOR included) of each of `count` blocks of
// `blockSize` bytes, lying one after the other from `from`, to `words`: what
// `count` calls of a CrcFunction would give, without a call and a folding
// setup per block, which outweigh a block of a few bytes.
using CrcBlocksFunction = void (*)(const std::uint8_t* from, std::size_t blockSize,
                                   std::size_t count, std::uint32_t* words);

// A scan looks, at every offset, whether the four bytes there, read either
// way round, equal the sum32 or the CRC-32 of all bytes before it: the
// search for a word that closes a block.
//
// Such an offset, with what it was found with.
struct ScanHit {
    std::size_t index;   // from the start of the scanned bytes
    std::uint32_t word;  // the four bytes at it, read little-endian
    std::uint32_t sum;   // the running sum32 at it
    std::uint32_t crc;   // the running CRC-32 at it, final XOR included
};

// The running checksums at an offset: the sum, and the CRC-32 register
// before the final XOR.
struct ScanState {
    std::uint32_t sum;
    std::uint32_t reg;

    bool operator==(const ScanState&) const = default;
};

// Scans offsets 0 to count - 1 of `bytes`, which holds count + 3 bytes (the
// last offset's word). At offset i the running sum is start.sum plus
// bytes[0, i) and the register start.reg taken through bytes[0, i). Appends
// to `hits`, in any order, each offset once where the word or its byte swap
// equals the sum or the CRC-32 (and no other), and returns the state at
// offset `count`. `crc` and `sum` are the fast kernels, which give the
// starting states of stretches scanned side by side.
using ScanFunction = ScanState (*)(const std::uint8_t* bytes, std::size_t count, ScanState start,
                                   CrcFunction crc, SumFunction sum, std::vector<ScanHit>& hits);

// What the processor and the operating system let the kernels use.
struct CpuFeatures {
    bool ssse3 = false;
    bool sse41 = false;
    bool pclmul = false;
    bool avx2 = false;     // AVX2 with the YMM state saved by the operating system
    bool vpclmul = false;  // VPCLMULQDQ on YMM registers, same condition
    bool avx512 = false;   // AVX-512 F, VL and BW, with the ZMM and opmask state saved by the
                           // operating system (XCR0 bits 1, 2, 5, 6, 7)
    // AArch64, as the system reports them (AT_HWCAP).
    bool crc32 = false;  // the CRC32 instructions
    bool pmull = false;  // PMULL and PMULL2 on 64-bit lanes
    bool sha3 = false;   // SHA3, with EOR3
};

// Asked of the processor once; the same answer at every call.
const CpuFeatures& cpuFeatures();

// A kernel, and whether a processor with `features` may run it.
struct CrcKernel {
    std::string_view name;
    CrcFunction run;
    bool (*supports)(const CpuFeatures& features);
    // Many short blocks of one size at once; the 256-bit kernel shares the
    // 128-bit one's, since a short block never reaches its folding.
    CrcBlocksFunction blocks;
};

struct SumKernel {
    std::string_view name;
    SumFunction run;
    bool (*supports)(const CpuFeatures& features);
};

struct ScanKernel {
    std::string_view name;
    ScanFunction run;
    bool (*supports)(const CpuFeatures& features);
};

// Every kernel of this build, portable first, then from slower to faster.
// The portable kernel supports every processor.
std::span<const CrcKernel> crcKernels();
std::span<const SumKernel> sumKernels();
std::span<const ScanKernel> scanKernels();

// The fastest kernel of this build that supports `features`; the portable
// one when no other does.
const CrcKernel& chooseCrcKernel(const CpuFeatures& features);
const SumKernel& chooseSumKernel(const CpuFeatures& features);
const ScanKernel& chooseScanKernel(const CpuFeatures& features);

// chooseCrcKernel / chooseSumKernel / chooseScanKernel for this processor,
// made at the first call.
const CrcKernel& selectedCrcKernel();
const SumKernel& selectedSumKernel();
const ScanKernel& selectedScanKernel();

// The kernel each entry point runs, by its name in the lists above: what a
// program tells about itself, so that a user can see which road a run took.
struct KernelChoice {
    std::string_view crc;
    std::string_view sum;
    std::string_view scan;

    bool operator==(const KernelChoice&) const = default;
};

// The names of chooseCrcKernel, chooseSumKernel and chooseScanKernel for
// `features`.
KernelChoice chooseKernels(const CpuFeatures& features);

// The names of the kernels selected for this processor.
KernelChoice selectedKernels();

// The kernels themselves. The wide ones exist only where the build can make
// them (see crcKernels()), and may be called only where they are supported.
std::uint32_t crc32Portable(std::uint32_t reg, std::span<const std::uint8_t> bytes);
void crc32PortableBlocks(const std::uint8_t* from, std::size_t blockSize, std::size_t count,
                         std::uint32_t* words);
std::uint32_t sum32Portable(std::uint32_t sum, std::span<const std::uint8_t> bytes);
ScanState scanPortable(const std::uint8_t* bytes, std::size_t count, ScanState start,
                       CrcFunction crc, SumFunction sum, std::vector<ScanHit>& hits);

// The portable scan cuts a run of at least kScanPortableChainsFrom offsets
// into kScanPortableChains stretches, one chain each.
inline constexpr std::size_t kScanPortableChains = 4;
inline constexpr std::size_t kScanPortableChainsFrom = 1024;

}  // namespace fwsealcode::checksum::kernels
