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

TEST(KernelDispatch, BuildListsEveryKernelOfItsArchitecture) {
    EXPECT_EQ(namesOf(kernels::crcKernels()), builtKernels(kAllCrcKernels));
    EXPECT_EQ(namesOf(kernels::sumKernels()), builtKernels(kAllSumKernels));
    EXPECT_EQ(namesOf(kernels::scanKernels()), builtKernels(kAllScanKernels));
}

TEST(KernelDispatch, TheToolUsesTheChoiceForThisProcessor) {
    EXPECT_EQ(&kernels::selectedCrcKernel(), &kernels::chooseCrcKernel(kernels::cpuFeatures()));
    EXPECT_EQ(&kernels::selectedSumKernel(), &kernels::chooseSumKernel(kernels::cpuFeatures()));
    EXPECT_EQ(&kernels::selectedScanKernel(), &kernels::chooseScanKernel(kernels::cpuFeatures()));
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
