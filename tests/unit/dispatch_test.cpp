// SPDX-License-Identifier: MIT
// Which kernel runs on which processor: the choice for made-up feature sets,
// the kernels every build of an architecture lists, and what the detection
// reads on this machine against what the system reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/kernels/aarch64.hpp"
#include "checksum/kernels/kernels.hpp"
#include "checksum/kernels/x86.hpp"

namespace {

namespace kernels = fwsealcode::checksum::kernels;
using kernels::CpuFeatures;

// Every kernel of a full build, slower to faster; each one needs what the
// ones before it need. x86-64, Linux and Windows alike:
const std::vector<std::string_view> kX86CrcKernels = {
    "crc32 portable slice-by-16", "crc32 pclmulqdq 128-bit", "crc32 vpclmulqdq 256-bit",
    "crc32 vpclmulqdq 512-bit"};
const std::vector<std::string_view> kX86SumKernels = {"sum32 portable", "sum32 avx2"};
const std::vector<std::string_view> kX86ScanKernels = {"prefix scan portable", "prefix scan ssse3",
                                                       "prefix scan avx2", "prefix scan avx-512"};
// AArch64 (the scan has no kernel of its own there):
const std::vector<std::string_view> kAarch64CrcKernels = {
    "crc32 portable slice-by-16", "crc32 armv8 crc32 instructions", "crc32 pmull 128-bit",
    "crc32 pmull eor3 128-bit"};
const std::vector<std::string_view> kAarch64SumKernels = {"sum32 portable", "sum32 neon"};
const std::vector<std::string_view> kAarch64ScanKernels = {"prefix scan portable"};

// The lists of this build's architecture: x86-64's elsewhere, where a build
// has only their portable heads.
#if defined(__aarch64__)
const std::vector<std::string_view>& kAllCrcKernels = kAarch64CrcKernels;
const std::vector<std::string_view>& kAllSumKernels = kAarch64SumKernels;
const std::vector<std::string_view>& kAllScanKernels = kAarch64ScanKernels;
#else
const std::vector<std::string_view>& kAllCrcKernels = kX86CrcKernels;
const std::vector<std::string_view>& kAllSumKernels = kX86SumKernels;
const std::vector<std::string_view>& kAllScanKernels = kX86ScanKernels;
#endif

// What this build must list: every kernel of its architecture on x86-64 and
// on (little-endian) AArch64; only the portable ones elsewhere or when
// pinned to them.
std::vector<std::string_view> builtKernels(const std::vector<std::string_view>& all) {
#if (defined(__x86_64__) ||                                                  \
     (defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) && \
    !defined(FWSEALCODE_PORTABLE_KERNELS)
    return all;
#else
    return {all.front()};
#endif
}

// The kernel a build with `built` must choose where a full build would choose
// `onFullBuild`: the same, or the fastest it has below that (the lists are
// slower to faster, and a processor that runs a kernel runs the slower ones).
std::string_view expectedOnThisBuild(std::string_view onFullBuild,
                                     const std::vector<std::string_view>& all,
                                     const std::vector<std::string_view>& built) {
    const auto rank =
        static_cast<std::size_t>(std::find(all.begin(), all.end(), onFullBuild) - all.begin());
    return built[std::min(rank, built.size() - 1)];
}

template <typename Kernel>
std::vector<std::string_view> namesOf(std::span<const Kernel> list) {
    std::vector<std::string_view> names;
    for (const Kernel& kernel : list) {
        names.push_back(kernel.name);
    }
    return names;
}

struct DispatchCase {
    const char* processor;
    CpuFeatures features;
    // The choice of a full build of the architecture.
    std::string_view crc;
    std::string_view sum;
    std::string_view scan;
};

const DispatchCase kX86DispatchCases[] = {
    {"nothing wide (or not x86-64)",
     {},
     "crc32 portable slice-by-16",
     "sum32 portable",
     "prefix scan portable"},
    {"SSE4.1 and PCLMULQDQ",
     {.ssse3 = true, .sse41 = true, .pclmul = true},
     "crc32 pclmulqdq 128-bit",
     "sum32 portable",
     "prefix scan ssse3"},
    {"SSSE3 alone",
     {.ssse3 = true},
     "crc32 portable slice-by-16",
     "sum32 portable",
     "prefix scan ssse3"},
    {"PCLMULQDQ without SSE4.1",
     {.pclmul = true},
     "crc32 portable slice-by-16",
     "sum32 portable",
     "prefix scan portable"},
    {"AVX2 without VPCLMULQDQ",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true},
     "crc32 pclmulqdq 128-bit",
     "sum32 avx2",
     "prefix scan avx2"},
    // The scan needs AVX2 alone: no carry-less multiply.
    {"AVX2 without PCLMULQDQ or SSE4.1",
     {.avx2 = true},
     "crc32 portable slice-by-16",
     "sum32 avx2",
     "prefix scan avx2"},
    {"VPCLMULQDQ without AVX2",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .vpclmul = true},
     "crc32 pclmulqdq 128-bit",
     "sum32 portable",
     "prefix scan ssse3"},
    {"AVX2 and VPCLMULQDQ",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true, .vpclmul = true},
     "crc32 vpclmulqdq 256-bit",
     "sum32 avx2",
     "prefix scan avx2"},
    {"AVX-512 without VPCLMULQDQ",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true, .avx512 = true},
     "crc32 pclmulqdq 128-bit",
     "sum32 avx2",
     "prefix scan avx-512"},
    {"AVX-512 without AVX2 (no such processor; the scan needs both)",
     {.avx512 = true},
     "crc32 portable slice-by-16",
     "sum32 portable",
     "prefix scan portable"},
    // The detection leaves avx512 off when the system saves no ZMM state.
    {"AVX-512 and VPCLMULQDQ, no ZMM state saved by the system",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true, .vpclmul = true, .avx512 = false},
     "crc32 vpclmulqdq 256-bit",
     "sum32 avx2",
     "prefix scan avx2"},
    {"AVX-512 and VPCLMULQDQ",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true, .vpclmul = true, .avx512 = true},
     "crc32 vpclmulqdq 512-bit",
     "sum32 avx2",
     "prefix scan avx-512"},
    // The features of the other architecture say nothing here.
    {"AArch64's CRC32, PMULL and SHA3",
     {.crc32 = true, .pmull = true, .sha3 = true},
     "crc32 portable slice-by-16",
     "sum32 portable",
     "prefix scan portable"},
};

// Advanced SIMD is there on every AArch64 system: the sum needs nothing else.
const DispatchCase kAarch64DispatchCases[] = {
    {"ARMv8.0-A without CRC32 or the cryptographic extension",
     {},
     "crc32 portable slice-by-16",
     "sum32 neon",
     "prefix scan portable"},
    {"CRC32 alone",
     {.crc32 = true},
     "crc32 armv8 crc32 instructions",
     "sum32 neon",
     "prefix scan portable"},
    // The folding leaves short runs and the last bytes to the CRC32 instructions.
    {"PMULL without CRC32 (ARMv8.0-A with the cryptographic extension)",
     {.pmull = true},
     "crc32 portable slice-by-16",
     "sum32 neon",
     "prefix scan portable"},
    {"CRC32 and PMULL (Cortex-A53, A72, Neoverse N1)",
     {.crc32 = true, .pmull = true},
     "crc32 pmull 128-bit",
     "sum32 neon",
     "prefix scan portable"},
    {"CRC32 and SHA3 without PMULL",
     {.crc32 = true, .sha3 = true},
     "crc32 armv8 crc32 instructions",
     "sum32 neon",
     "prefix scan portable"},
    {"PMULL and SHA3 without CRC32 (no such processor)",
     {.pmull = true, .sha3 = true},
     "crc32 portable slice-by-16",
     "sum32 neon",
     "prefix scan portable"},
    {"CRC32, PMULL and SHA3 (Neoverse V1, Apple M1)",
     {.crc32 = true, .pmull = true, .sha3 = true},
     "crc32 pmull eor3 128-bit",
     "sum32 neon",
     "prefix scan portable"},
    {"x86-64's wide instructions",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true, .vpclmul = true, .avx512 = true},
     "crc32 portable slice-by-16",
     "sum32 neon",
     "prefix scan portable"},
};

#if defined(__aarch64__)
const std::span<const DispatchCase> kDispatchCases = kAarch64DispatchCases;
#else
const std::span<const DispatchCase> kDispatchCases = kX86DispatchCases;
#endif

TEST(KernelDispatch, ChoosesTheFastestKernelTheProcessorRuns) {
    const auto builtCrc = builtKernels(kAllCrcKernels);
    const auto builtSum = builtKernels(kAllSumKernels);
    const auto builtScan = builtKernels(kAllScanKernels);
    for (const DispatchCase& c : kDispatchCases) {
        const kernels::CrcKernel& crc = kernels::chooseCrcKernel(c.features);
        const kernels::SumKernel& sum = kernels::chooseSumKernel(c.features);
        const kernels::ScanKernel& scan = kernels::chooseScanKernel(c.features);
        EXPECT_EQ(crc.name, expectedOnThisBuild(c.crc, kAllCrcKernels, builtCrc)) << c.processor;
        EXPECT_EQ(sum.name, expectedOnThisBuild(c.sum, kAllSumKernels, builtSum)) << c.processor;
        EXPECT_EQ(scan.name, expectedOnThisBuild(c.scan, kAllScanKernels, builtScan))
            << c.processor;
        EXPECT_TRUE(crc.supports(c.features)) << c.processor;
        EXPECT_TRUE(sum.supports(c.features)) << c.processor;
        EXPECT_TRUE(scan.supports(c.features)) << c.processor;
        // What a program tells of the choice is the choice.
        EXPECT_EQ(kernels::chooseKernels(c.features),
                  (kernels::KernelChoice{.crc = crc.name, .sum = sum.name, .scan = scan.name}))
            << c.processor;
    }
}

// The names a program shows for this processor are those of the kernels the
// entry points run, chosen from what the detection read.
TEST(KernelDispatch, TheSelectedNamesAreTheKernelsThatRunHere) {
    const kernels::KernelChoice selected = kernels::selectedKernels();
    EXPECT_EQ(selected.crc, kernels::selectedCrcKernel().name);
    EXPECT_EQ(selected.sum, kernels::selectedSumKernel().name);
    EXPECT_EQ(selected.scan, kernels::selectedScanKernel().name);
    EXPECT_EQ(selected, kernels::chooseKernels(kernels::cpuFeatures()));
}

// CPUID leaf 1 ECX: PCLMULQDQ (1), SSSE3 (9), SSE4.1 (19), OSXSAVE (27), AVX (28).
constexpr std::uint32_t kLeaf1All = (1U << 1) | (1U << 9) | (1U << 19) | (1U << 27) | (1U << 28);
// Leaf 7 EBX: AVX2 (5), AVX-512 F (16), BW (30), VL (31); ECX: VPCLMULQDQ (10).
constexpr std::uint32_t kLeaf7EbxAll = (1U << 5) | (1U << 16) | (1U << 30) | (1U << 31);
constexpr std::uint32_t kLeaf7EcxVpclmul = 1U << 10;

struct IdentificationCase {
    const char* what;
    kernels::X86Identification id;
    CpuFeatures want;
};

const CpuFeatures kUpTo128 = {.ssse3 = true, .sse41 = true, .pclmul = true};
const CpuFeatures kUpTo256 = {
    .ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true, .vpclmul = true};
const CpuFeatures kEverything = {
    .ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true, .vpclmul = true, .avx512 = true};

const IdentificationCase kIdentificationCases[] = {
    {"everything, every state saved",
     {kLeaf1All, true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0xE7},
     kEverything},
    {"x87 state off (not needed)",
     {kLeaf1All, true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0xE6},
     kEverything},
    // A system that enables AVX but not AVX-512 state: ZMM instructions fault.
    {"AVX-512 by CPUID, XCR0 only x87, SSE and AVX",
     {kLeaf1All, true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0x7},
     kUpTo256},
    {"no opmask state", {kLeaf1All, true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0xC7}, kUpTo256},
    {"no upper halves of ZMM0-15",
     {kLeaf1All, true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0xA7},
     kUpTo256},
    {"no ZMM16-31", {kLeaf1All, true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0x67}, kUpTo256},
    // No YMM state: neither the 256-bit nor the 512-bit kernels.
    {"AVX2 and AVX-512 by CPUID, XCR0 without YMM",
     {kLeaf1All, true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0xE3},
     kUpTo128},
    {"XCR0 without SSE state", {kLeaf1All, true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0xE5}, kUpTo128},
    {"OSXSAVE off: XCR0 not read",
     {kLeaf1All & ~(1U << 27), true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0xE7},
     kUpTo128},
    {"AVX off", {kLeaf1All & ~(1U << 28), true, kLeaf7EbxAll, kLeaf7EcxVpclmul, 0xE7}, kUpTo128},
    {"no leaf 7", {kLeaf1All, false, 0, 0, 0xE7}, kUpTo128},
    {"AVX-512 F and VL without BW",
     {kLeaf1All, true, kLeaf7EbxAll & ~(1U << 30), kLeaf7EcxVpclmul, 0xE7},
     kUpTo256},
    {"AVX-512 F and BW without VL",
     {kLeaf1All, true, kLeaf7EbxAll & ~(1U << 31), kLeaf7EcxVpclmul, 0xE7},
     kUpTo256},
    {"AVX-512 BW and VL without F",
     {kLeaf1All, true, kLeaf7EbxAll & ~(1U << 16), kLeaf7EcxVpclmul, 0xE7},
     kUpTo256},
    {"AVX2 without VPCLMULQDQ",
     {kLeaf1All, true, 1U << 5, 0, 0x7},
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true}},
    {"SSSE3 alone", {1U << 9, true, 0, 0, 0}, {.ssse3 = true}},
    {"nothing", {0, true, 0, 0, 0}, {}},
};

TEST(KernelDispatch, FeaturesFollowCpuidAndTheSavedState) {
    for (const IdentificationCase& c : kIdentificationCases) {
        const CpuFeatures got = kernels::x86FeaturesOf(c.id);
        EXPECT_EQ(got.ssse3, c.want.ssse3) << c.what;
        EXPECT_EQ(got.sse41, c.want.sse41) << c.what;
        EXPECT_EQ(got.pclmul, c.want.pclmul) << c.what;
        EXPECT_EQ(got.avx2, c.want.avx2) << c.what;
        EXPECT_EQ(got.vpclmul, c.want.vpclmul) << c.what;
        EXPECT_EQ(got.avx512, c.want.avx512) << c.what;
    }
}

// AT_HWCAP bits, as Linux defines them for AArch64: FP (0), ASIMD (1),
// AES (3), PMULL (4), SHA1 (5), SHA2 (6), CRC32 (7), ATOMICS (8), SHA3 (17),
// SVE (22).
constexpr std::uint64_t kHwcapCommon =
    (1U << 0) | (1U << 1) | (1U << 5) | (1U << 6) | (1U << 8) | (1U << 22);
constexpr std::uint64_t kHwcapAes = 1U << 3;
constexpr std::uint64_t kHwcapPmull = 1U << 4;
constexpr std::uint64_t kHwcapCrc32 = 1U << 7;
constexpr std::uint64_t kHwcapSha3 = 1U << 17;

struct HwcapCase {
    const char* what;
    std::uint64_t hwcap;
    CpuFeatures want;
};

const HwcapCase kHwcapCases[] = {
    {"nothing", 0, {}},
    {"FP, ASIMD and the rest, none of the three", kHwcapCommon, {}},
    // AES comes with PMULL on every processor so far, but only PMULL says it.
    {"AES without PMULL", kHwcapCommon | kHwcapAes, {}},
    {"CRC32", kHwcapCrc32, {.crc32 = true}},
    {"PMULL", kHwcapPmull, {.pmull = true}},
    {"SHA3", kHwcapSha3, {.sha3 = true}},
    {"Cortex-A53: CRC32, AES and PMULL",
     kHwcapCommon | kHwcapAes | kHwcapPmull | kHwcapCrc32,
     {.crc32 = true, .pmull = true}},
    {"everything", ~std::uint64_t{0}, {.crc32 = true, .pmull = true, .sha3 = true}},
};

TEST(KernelDispatch, TheAarch64FeaturesFollowFromTheHwcapBits) {
    for (const HwcapCase& c : kHwcapCases) {
        const CpuFeatures got = kernels::aarch64FeaturesOf(c.hwcap);
        EXPECT_EQ(got.crc32, c.want.crc32) << c.what;
        EXPECT_EQ(got.pmull, c.want.pmull) << c.what;
        EXPECT_EQ(got.sha3, c.want.sha3) << c.what;
        // Nothing of x86-64's.
        EXPECT_FALSE(got.ssse3 || got.sse41 || got.pclmul || got.avx2 || got.vpclmul || got.avx512)
            << c.what;
    }
}

TEST(KernelDispatch, BuildListsEveryKernelOfItsArchitecture) {
    EXPECT_EQ(namesOf(kernels::crcKernels()), builtKernels(kAllCrcKernels));
    EXPECT_EQ(namesOf(kernels::sumKernels()), builtKernels(kAllSumKernels));
    EXPECT_EQ(namesOf(kernels::scanKernels()), builtKernels(kAllScanKernels));
}

// The line of /proc/cpuinfo that lists the processor's features ("flags" on
// x86-64, "Features" on AArch64), on Linux and under Wine, which shows the
// host's file system; empty where there is none.
std::vector<std::string> systemCpuFlags(std::string_view key) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind(key, 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::vector<std::string> flags;
            for (std::string flag; words >> flag;) {
                flags.push_back(flag);
            }
            return flags;
        }
    }
    return {};
}

TEST(KernelDispatch, DetectionAgreesWithTheSystemsCpuFlags) {
#if defined(__aarch64__)
    // Under QEMU's user mode the file is the host's, with no such line.
    const std::vector<std::string> flags = systemCpuFlags("Features");
#else
    const std::vector<std::string> flags = systemCpuFlags("flags");
#endif
    if (flags.empty()) {
        GTEST_SKIP() << "no features line in /proc/cpuinfo to compare with";
    }
    if (builtKernels(kAllCrcKernels).size() == 1) {
        GTEST_SKIP() << "this build asks the processor nothing";
    }
    const auto has = [&flags](std::string_view flag) {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    };
    const CpuFeatures& detected = kernels::cpuFeatures();
#if defined(__aarch64__)
    EXPECT_EQ(detected.crc32, has("crc32"));
    EXPECT_EQ(detected.pmull, has("pmull"));
    EXPECT_EQ(detected.sha3, has("sha3"));
#else
    // Linux drops the AVX flags when it does not save their registers.
    EXPECT_EQ(detected.ssse3, has("ssse3"));
    EXPECT_EQ(detected.sse41, has("sse4_1"));
    EXPECT_EQ(detected.pclmul, has("pclmulqdq"));
    EXPECT_EQ(detected.avx2, has("avx2"));
    EXPECT_EQ(detected.vpclmul, has("vpclmulqdq"));
    EXPECT_EQ(detected.avx512, has("avx512f") && has("avx512bw") && has("avx512vl"));
#endif
}

}  // namespace
