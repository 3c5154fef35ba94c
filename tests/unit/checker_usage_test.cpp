// SPDX-License-Identifier: MIT
// The texts fwsealcheck shows about itself: the help holds every option and
// fits a terminal, the version is the project's and names the kernels this
// processor runs, a refusal points to --help.
#include "fwsealcheck/cli/usage.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "checksum/kernels/kernels.hpp"
#include "fwsealcheck/cli/front_end.hpp"
#include "fwsealcheck/cli/options.hpp"
#include "support/fault_system.hpp"

namespace {

namespace kernels = fwsealcode::checksum::kernels;

TEST(CheckerUsage, TextsAndTheirStreams) {
    const std::string help = fwsealcode::checker::helpText();
    EXPECT_TRUE(help.starts_with(fwsealcode::checker::usageLine()));
    // Every option of the table in both forms, and no line wider than a terminal.
    for (const auto& option : fwsealcode::checker::optionTable()) {
        EXPECT_NE(
            help.find(std::string("-") + option.letter + ", --" + std::string(option.longName)),
            std::string::npos)
            << option.longName;
    }
    std::size_t from = 0;
    while (from < help.size()) {
        const std::size_t end = help.find('\n', from);
        ASSERT_NE(end, std::string::npos) << "the help ends in a line end";
        EXPECT_LT(end - from, 80U) << help.substr(from, end - from);
        from = end + 1;
    }
    EXPECT_EQ(fwsealcode::checker::refusalText("no FILE to check"),
              "fwsealcheck: no FILE to check\n" + fwsealcode::checker::usageLine() +
                  "Try 'fwsealcheck --help' for more information.\n");
}

// An option's entry in the help, its lines joined by single blanks.
std::string entryOf(const std::string& help, const std::string& option, const std::string& next) {
    const std::size_t from = help.find(option);
    const std::size_t to = help.find(next, from);
    if (from == std::string::npos || to == std::string::npos) {
        return "";
    }
    std::string entry;
    for (const char c : help.substr(from, to - from)) {
        if (c == ' ' || c == '\n') {
            if (!entry.empty() && entry.back() != ' ') {
                entry += ' ';
            }
        } else {
            entry += c;
        }
    }
    return entry;
}

TEST(CheckerUsage, HelpSaysWhatEachBlockSizeMeansAndJsonGives) {
    const std::string help = fwsealcode::checker::helpText();
    // Zero and negative sizes are the image whole, as the sealer seals it.
    EXPECT_EQ(entryOf(help, "-s, --block", "-d, --detect"),
              "-s, --block BLOCK the block size in bytes, a whole number from -2147483648 to "
              "2147483647; 0 or a negative value: the image whole (default: 0); also --section, as "
              "fwsealcode spells it ");
    // The sealer's spellings, which the check takes as well, are named.
    EXPECT_EQ(entryOf(help, "-e, --endian", "-s, --block"),
              "-e, --endian ORDER the byte order of the words, little or big (default: little); "
              "also --en, as fwsealcode spells it ");
    EXPECT_EQ(entryOf(help, "-j, --json", "-h, --help"),
              "-j, --json one JSON object per FILE on standard output instead of the lines, "
              "everything about the FILE in it ");
    EXPECT_TRUE(fwsealcode::checker::usageLine().starts_with(
        "usage: fwsealcheck [-t KIND] [-e ORDER] [-s BLOCK] [-x OUT] [--json] FILE...\n"
        "       fwsealcheck --detect [--json] FILE...\n"));
    EXPECT_NE(entryOf(help, "With --json", "Exit status:"), "") << help;
}

// A processor, and the kernels line --version gives on it in a full build of
// its architecture.
struct KernelLineCase {
    const char* processor;
    kernels::CpuFeatures features;
    const char* line;
};

const KernelLineCase kX86KernelLines[] = {
    {"nothing wide", {}, "crc32 portable slice-by-16, sum32 portable, prefix scan portable"},
    {"SSE4.1 and PCLMULQDQ",
     {.ssse3 = true, .sse41 = true, .pclmul = true},
     "crc32 pclmulqdq 128-bit, sum32 portable, prefix scan ssse3"},
    {"AVX2 without VPCLMULQDQ",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true},
     "crc32 pclmulqdq 128-bit, sum32 avx2, prefix scan avx2"},
    {"AVX2 and VPCLMULQDQ",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true, .vpclmul = true},
     "crc32 vpclmulqdq 256-bit, sum32 avx2, prefix scan avx2"},
    {"AVX-512 and VPCLMULQDQ",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx2 = true, .vpclmul = true, .avx512 = true},
     "crc32 vpclmulqdq 512-bit, sum32 avx2, prefix scan avx-512"},
};

// Advanced SIMD is there on every AArch64 system; the scan has no kernel of
// its own there.
const KernelLineCase kAarch64KernelLines[] = {
    {"ARMv8.0-A without CRC32", {}, "crc32 portable slice-by-16, sum32 neon, prefix scan portable"},
    {"CRC32 alone",
     {.crc32 = true},
     "crc32 armv8 crc32 instructions, sum32 neon, prefix scan portable"},
    {"CRC32 and PMULL",
     {.crc32 = true, .pmull = true},
     "crc32 pmull 128-bit, sum32 neon, prefix scan portable"},
    {"CRC32, PMULL and SHA3",
     {.crc32 = true, .pmull = true, .sha3 = true},
     "crc32 pmull eor3 128-bit, sum32 neon, prefix scan portable"},
};

TEST(CheckerUsage, TheVersionNamesTheKernelsEachProcessorRuns) {
    std::vector<KernelLineCase> cases;
#if defined(__aarch64__)
    cases.assign(std::begin(kAarch64KernelLines), std::end(kAarch64KernelLines));
#else
    cases.assign(std::begin(kX86KernelLines), std::end(kX86KernelLines));
#endif
#if !(defined(__x86_64__) ||                                                  \
      (defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) || \
    defined(FWSEALCODE_PORTABLE_KERNELS)
    // A build with the portable kernels alone runs them on every processor.
    for (KernelLineCase& c : cases) {
        c.line = "crc32 portable slice-by-16, sum32 portable, prefix scan portable";
    }
#endif
    for (const KernelLineCase& c : cases) {
        EXPECT_EQ(
            fwsealcode::checker::versionText(kernels::chooseKernels(c.features)),
            std::string("fwsealcheck ") + FWSEALCODE_TEST_VERSION + "\nkernels: " + c.line + "\n")
            << c.processor;
    }
}

// The tool's own --version, on this processor, names the kernels that the
// check and the search call.
TEST(CheckerUsage, VersionNamesTheKernelsForThisProcessor) {
    fwsealcode::testing::FaultSystem system;
    const std::vector<std::string> args = {"fwsealcheck", "--version"};
    EXPECT_EQ(fwsealcode::checker::runChecker(system, args), 0);
    EXPECT_EQ(system.standardOutput(),
              std::string("fwsealcheck ") + FWSEALCODE_TEST_VERSION +
                  "\nkernels: " + std::string(kernels::selectedCrcKernel().name) + ", " +
                  std::string(kernels::selectedSumKernel().name) + ", " +
                  std::string(kernels::selectedScanKernel().name) + "\n");
    EXPECT_EQ(system.standardError(), "");
}

}  // namespace
