// SPDX-License-Identifier: MIT
// Every checksum kernel of the build against the portable one and against
// zlib, whichever kernel the processor makes the tool use.
#include "checksum/kernels/kernels.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "support/test_bytes.hpp"

namespace fwsealcode::checksum::kernels {
// Kernels show by name in test output.
void PrintTo(const CrcKernel& kernel, std::ostream* out) {
    *out << kernel.name;
}
void PrintTo(const SumKernel& kernel, std::ostream* out) {
    *out << kernel.name;
}
}  // namespace fwsealcode::checksum::kernels

namespace {

using fwsealcode::testing::randomBytes;
using fwsealcode::testing::zlibCrc;

namespace kernels = fwsealcode::checksum::kernels;
namespace checksum = fwsealcode::checksum;

constexpr std::size_t kMaxOffset = 64;
constexpr std::size_t kEveryLengthUpTo = 1100;
// Lengths around the kernels' block, stride and tail boundaries, and some large ones.
// (1024 + 448 is the longest end the 512-bit kernel takes at the shorter
// strides after its eight-wide loop: four, two and one register.)
constexpr std::size_t kLargerLengths[] = {
    1471, 1472, 1473, 1535, 1536,  1537,  2047,  2048,   2049,   3071,   3072,         3073,
    4095, 4096, 4097, 8191, 65535, 65536, 65537, 100003, 262144, 262147, 1048576 + 31, 3000017};

std::uint32_t referenceSum(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
    return std::accumulate(
        bytes.begin(), bytes.end(), sum,
        [](std::uint32_t acc, std::uint8_t b) -> std::uint32_t { return acc + b; });
}

std::string paramName(std::string_view name) {
    std::string out;
    for (const char c : name) {
        out += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return out;
}

// Feeds `bytes` to `run` in random pieces, some empty, some tiny, some long.
template <typename Run>
std::uint32_t inRandomPieces(Run run, std::uint32_t value, std::span<const std::uint8_t> bytes,
                             std::mt19937& rng) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t limit = (rng() % 4 == 0) ? 5000U : 70U;
        const std::size_t piece = std::min<std::size_t>(bytes.size() - at, rng() % limit);
        value = run(value, bytes.subspan(at, piece));
        at += piece;
    }
    return value;
}

// Runs a kernel's cases only where the processor has its instructions; the
// others show as skipped, with the reason.
template <typename Kernel>
class SupportedKernelTest : public ::testing::TestWithParam<Kernel> {
  protected:
    void SetUp() override {
        if (!this->GetParam().supports(kernels::cpuFeatures())) {
            GTEST_SKIP() << this->GetParam().name << ": this processor lacks its instructions";
        }
    }
};

using CrcKernelTest = SupportedKernelTest<kernels::CrcKernel>;

TEST_P(CrcKernelTest, MatchesPortableAtEveryLengthAndOffset) {
    const auto data = randomBytes(kMaxOffset + kEveryLengthUpTo, 1);
    const std::span<const std::uint8_t> all(data);
    std::mt19937 rng(2);
    for (std::size_t offset = 0; offset < kMaxOffset; ++offset) {
        for (std::size_t length = 0; length <= kEveryLengthUpTo; ++length) {
            // All ones as the tool starts, and any register as it continues.
            const std::uint32_t reg =
                offset % 2 == 0 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(rng());
            const auto piece = all.subspan(offset, length);
            ASSERT_EQ(GetParam().run(reg, piece), kernels::crc32Portable(reg, piece))
                << "offset " << offset << ", length " << length << ", register " << reg;
        }
    }
}

TEST_P(CrcKernelTest, MatchesZlibOnLargerRuns) {
    const auto data = randomBytes(kMaxOffset + 3000017, 3);
    const std::span<const std::uint8_t> all(data);
    for (const std::size_t length : kLargerLengths) {
        for (const std::size_t offset : {0U, 1U, 7U, 16U, 31U, 33U, 63U}) {
            const auto piece = all.subspan(offset, length);
            ASSERT_EQ(GetParam().run(0xFFFFFFFFU, piece) ^ 0xFFFFFFFFU, zlibCrc(piece))
                << "offset " << offset << ", length " << length;
        }
    }
}

TEST_P(CrcKernelTest, SpecialContents) {
    // Runs of zeros and of ones stress the folding constants without help
    // from random mixing.
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
        for (const std::size_t length :
             {16U, 17U, 64U, 256U, 511U, 512U, 513U, 1024U, 4096U, 70001U}) {
            const std::vector<std::uint8_t> data(length, fill);
            EXPECT_EQ(GetParam().run(0xFFFFFFFFU, data) ^ 0xFFFFFFFFU, zlibCrc(data))
                << "fill " << int{fill} << ", length " << length;
        }
    }
}

// The many-blocks form against zlib block by block: every short size (the
// lanes of the 512-bit form take 16, 32 and 48 bytes, the others one at a
// time), counts that leave none to three blocks over a multiple of four, and
// unaligned starts; nothing past the last block is written.
TEST_P(CrcKernelTest, BlocksMatchZlibBlockByBlock) {
    const auto data = randomBytes(kMaxOffset + 80 * 11, 6);
    const std::span<const std::uint8_t> all(data);
    constexpr std::uint32_t kUntouched = 0x5A5A5A5AU;
    for (std::size_t size = 1; size <= 80; ++size) {
        for (std::size_t count = 0; count <= 11; ++count) {
            for (const std::size_t offset : {0U, 1U, 13U}) {
                std::vector<std::uint32_t> words(count + 1, kUntouched);
                GetParam().blocks(all.data() + offset, size, count, words.data());
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(words[i], zlibCrc(all.subspan(offset + i * size, size)))
                        << "blocks of " << size << ", " << count << " of them, offset " << offset
                        << ", block " << i;
                }
                ASSERT_EQ(words[count], kUntouched) << "blocks of " << size << ", " << count;
            }
        }
    }
}

TEST_P(CrcKernelTest, PiecewiseEqualsWhole) {
    const auto data = randomBytes(300001, 4);
    const std::uint32_t whole = zlibCrc(data);
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        EXPECT_EQ(inRandomPieces(GetParam().run, 0xFFFFFFFFU, data, rng) ^ 0xFFFFFFFFU, whole)
            << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, CrcKernelTest, ::testing::ValuesIn(kernels::crcKernels()),
                         [](const auto& param) { return paramName(param.param.name); });

using SumKernelTest = SupportedKernelTest<kernels::SumKernel>;

TEST_P(SumKernelTest, MatchesPortableAtEveryLengthAndOffset) {
    const auto data = randomBytes(kMaxOffset + kEveryLengthUpTo, 6);
    const std::span<const std::uint8_t> all(data);
    std::mt19937 rng(7);
    for (std::size_t offset = 0; offset < kMaxOffset; ++offset) {
        for (std::size_t length = 0; length <= kEveryLengthUpTo; ++length) {
            const std::uint32_t sum = offset % 2 == 0 ? 0U : static_cast<std::uint32_t>(rng());
            const auto piece = all.subspan(offset, length);
            ASSERT_EQ(GetParam().run(sum, piece), kernels::sum32Portable(sum, piece))
                << "offset " << offset << ", length " << length << ", sum " << sum;
        }
    }
}

TEST_P(SumKernelTest, MatchesByteByByteSumOnLargerRuns) {
    const auto data = randomBytes(kMaxOffset + 3000017, 8);
    const std::span<const std::uint8_t> all(data);
    for (const std::size_t length : kLargerLengths) {
        for (const std::size_t offset : {0U, 1U, 31U, 63U}) {
            const auto piece = all.subspan(offset, length);
            ASSERT_EQ(GetParam().run(0, piece), referenceSum(0, piece))
                << "offset " << offset << ", length " << length;
        }
    }
}

TEST_P(SumKernelTest, WrapsModulo32Bits) {
    // 0xFF bytes carry into every bit of the lanes; a sum near 2^32 must wrap.
    const std::vector<std::uint8_t> ones(100000, 0xFF);
    for (const std::uint32_t sum : {0U, 0xFFFFFFFFU, 0xFFFF0000U, 0x80000000U}) {
        EXPECT_EQ(GetParam().run(sum, ones), referenceSum(sum, ones)) << "sum " << sum;
    }
    const std::vector<std::uint8_t> more(16843010, 0xFF);
    EXPECT_EQ(GetParam().run(0, more), 254U);
}

TEST_P(SumKernelTest, PiecewiseEqualsWhole) {
    const auto data = randomBytes(300001, 9);
    const std::uint32_t whole = referenceSum(0, data);
    std::mt19937 rng(10);
    for (int round = 0; round < 40; ++round) {
        EXPECT_EQ(inRandomPieces(GetParam().run, 0U, data, rng), whole) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, SumKernelTest, ::testing::ValuesIn(kernels::sumKernels()),
                         [](const auto& param) { return paramName(param.param.name); });

TEST(KernelSelection, PicksASupportedKernelOfEachKind) {
    const kernels::CpuFeatures& here = kernels::cpuFeatures();
    EXPECT_TRUE(kernels::selectedCrcKernel().supports(here)) << kernels::selectedCrcKernel().name;
    EXPECT_TRUE(kernels::selectedSumKernel().supports(here)) << kernels::selectedSumKernel().name;
    // The portable kernels head the lists and run everywhere.
    EXPECT_EQ(kernels::crcKernels().front().run, &kernels::crc32Portable);
    EXPECT_EQ(kernels::sumKernels().front().run, &kernels::sum32Portable);
    EXPECT_TRUE(kernels::crcKernels().front().supports(kernels::CpuFeatures{}));
    EXPECT_TRUE(kernels::sumKernels().front().supports(kernels::CpuFeatures{}));
}

TEST(KernelSelection, IncrementalInterfaceUsesAKernelThatAgreesWithZlib) {
    const auto data = randomBytes(1 << 20, 11);
    std::mt19937 rng(12);
    for (int round = 0; round < 10; ++round) {
        checksum::Running crc = checksum::start(checksum::Kind::Crc32);
        checksum::Running sum = checksum::start(checksum::Kind::Sum32);
        const auto feed = [](checksum::Running& running) {
            return [&running](std::uint32_t, std::span<const std::uint8_t> piece) {
                checksum::update(running, piece);
                return std::uint32_t{0};
            };
        };
        inRandomPieces(feed(crc), 0, data, rng);
        inRandomPieces(feed(sum), 0, data, rng);
        EXPECT_EQ(checksum::finish(crc), zlibCrc(data));
        EXPECT_EQ(checksum::finish(sum), referenceSum(0, data));
    }
}

}  // namespace
