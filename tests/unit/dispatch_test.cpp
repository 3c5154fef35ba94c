// SPDX-License-Identifier: MIT
// Which kernel runs on which processor: the choice for made-up feature sets,
// the kernels every build of an architecture lists, and what the detection
// reads on this machine against what the system reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/kernels/kernels.hpp"
#include "checksum/kernels/x86.hpp"

namespace {

namespace kernels = fwsealcode::checksum::kernels;
using kernels::CpuFeatures;

// Every kernel of a full x86-64 build, slower to faster; each one needs what
// the ones before it need.
const std::vector<std::string_view> kAllCrcKernels = {
    "crc32 portable slice-by-16", "crc32 pclmulqdq 128-bit", "crc32 vpclmulqdq 256-bit",
    "crc32 vpclmulqdq 512-bit"};
const std::vector<std::string_view> kAllSumKernels = {"sum32 portable", "sum32 avx2"};
const std::vector<std::string_view> kAllScanKernels = {"prefix scan portable", "prefix scan ssse3",
                                                       "prefix scan avx2", "prefix scan avx-512"};

// What this build must list: every kernel on x86-64, Linux and Windows alike;
// only the portable ones elsewhere or when pinned to them.
std::vector<std::string_view> builtKernels(const std::vector<std::string_view>& all) {
#if defined(__x86_64__) && !defined(FWSEALCODE_PORTABLE_KERNELS)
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
    // The choice of a full x86-64 build.
    std::string_view crc;
    std::string_view sum;
    std::string_view scan;
};

const DispatchCase kDispatchCases[] = {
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
};

TEST(KernelDispatch, ChoosesTheFastestKernelOfTheBuildThatTheProcessorRuns) {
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
    }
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

TEST(KernelDispatch, TheFeaturesFollowFromCpuidAndTheStateTheSystemSaves) {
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

TEST(KernelDispatch, BuildListsEveryKernelOfItsArchitecture) {
    EXPECT_EQ(namesOf(kernels::crcKernels()), builtKernels(kAllCrcKernels));
    EXPECT_EQ(namesOf(kernels::sumKernels()), builtKernels(kAllSumKernels));
    EXPECT_EQ(namesOf(kernels::scanKernels()), builtKernels(kAllScanKernels));
}

// The flags line of /proc/cpuinfo (Linux, and Wine, which shows the host's
// file system); empty where there is none.
std::vector<std::string> systemCpuFlags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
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
    const std::vector<std::string> flags = systemCpuFlags();
    if (flags.empty()) {
        GTEST_SKIP() << "no /proc/cpuinfo to compare with";
    }
    if (builtKernels(kAllCrcKernels).size() == 1) {
        GTEST_SKIP() << "this build asks the processor nothing";
    }
    const auto has = [&flags](std::string_view flag) {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    };
    // Linux drops the AVX flags when it does not save their registers.
    const CpuFeatures& detected = kernels::cpuFeatures();
    EXPECT_EQ(detected.ssse3, has("ssse3"));
    EXPECT_EQ(detected.sse41, has("sse4_1"));
    EXPECT_EQ(detected.pclmul, has("pclmulqdq"));
    EXPECT_EQ(detected.avx2, has("avx2"));
    EXPECT_EQ(detected.vpclmul, has("vpclmulqdq"));
    EXPECT_EQ(detected.avx512, has("avx512f") && has("avx512bw") && has("avx512vl"));
}

}  // namespace
