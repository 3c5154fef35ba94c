// SPDX-License-Identifier: MIT
// Every checksum kernel of the build against the portable one and against
// zlib, whichever kernel the processor makes the tool use.
#include "checksum/kernels/kernels.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "checksum/checksum.hpp"
#include "support/case_name.hpp"
#include "support/test_bytes.hpp"

namespace fwsealcode::checksum::kernels {
// Kernels show by name in test output.
void PrintTo(const CrcKernel& kernel, std::ostream* out) {
    *out << kernel.name;
}
void PrintTo(const SumKernel& kernel, std::ostream* out) {
    *out << kernel.name;
}
void PrintTo(const ScanKernel& kernel, std::ostream* out) {
    *out << kernel.name;
}
}  // namespace fwsealcode::checksum::kernels

namespace {

using fwsealcode::testing::kernelCaseName;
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

// What the portable kernel gives, at every length and offset up to the limits.
TEST_P(CrcKernelTest, EveryLengthAndOffset) {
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
// lanes of the 512-bit form take 16, 32 and 48 bytes, the AArch64 form four
// blocks side by side, the others one at a time), counts that leave none to
// three blocks over a multiple of four, and unaligned starts; nothing past
// the last block is written.
TEST_P(CrcKernelTest, BlocksMatchZlib) {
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

INSTANTIATE_TEST_SUITE_P(All, CrcKernelTest, ::testing::ValuesIn(kernels::crcKernels()),
                         [](const auto& param) { return kernelCaseName(param.param.name); });

using SumKernelTest = SupportedKernelTest<kernels::SumKernel>;

// What the portable kernel gives, at every length and offset up to the limits.
TEST_P(SumKernelTest, EveryLengthAndOffset) {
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

TEST_P(SumKernelTest, MatchesByteSumOnLargerRuns) {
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

INSTANTIATE_TEST_SUITE_P(All, SumKernelTest, ::testing::ValuesIn(kernels::sumKernels()),
                         [](const auto& param) { return kernelCaseName(param.param.name); });

// The scan's model: one offset at a time, the CRC-32 bit by bit.
struct ScanModel {
    std::vector<kernels::ScanHit> hits;
    kernels::ScanState end;
};

std::uint32_t bitwiseCrcStep(std::uint32_t reg, std::uint8_t byte) {
    reg ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        reg = (reg & 1U) != 0 ? (reg >> 1) ^ 0xEDB88320U : reg >> 1;
    }
    return reg;
}

std::uint32_t wordAt(std::span<const std::uint8_t> bytes, std::size_t i) {
    return static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[i + 3]) << 24;
}

std::uint32_t swapped(std::uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xFF00U) | ((w << 8) & 0xFF0000U) | (w << 24);
}

ScanModel modelScan(std::span<const std::uint8_t> bytes, std::size_t count,
                    kernels::ScanState start) {
    ScanModel model{{}, start};
    kernels::ScanState& at = model.end;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = wordAt(bytes, i);
        const std::uint32_t crc = ~at.reg;
        if (word == at.sum || swapped(word) == at.sum || word == crc || swapped(word) == crc) {
            model.hits.push_back({i, word, at.sum, crc});
        }
        at.sum += bytes[i];
        at.reg = bitwiseCrcStep(at.reg, bytes[i]);
    }
    return model;
}

// Writes, at each of `offsets` (in increasing order), the sum or the CRC-32
// of the bytes before it, little- or big-endian, by turns: an offset the
// scan must report (unless a later one overwrites its word).
void plant(std::vector<std::uint8_t>& bytes, std::vector<std::size_t> offsets,
           kernels::ScanState start) {
    std::sort(offsets.begin(), offsets.end());
    kernels::ScanState at = start;
    std::size_t done = 0;
    std::size_t turn = 0;
    for (const std::size_t offset : offsets) {
        if (offset + 4 > bytes.size()) {
            continue;
        }
        for (; done < offset; ++done) {
            at.sum += bytes[done];
            at.reg = bitwiseCrcStep(at.reg, bytes[done]);
        }
        const std::uint32_t value = turn % 2 == 0 ? at.sum : ~at.reg;
        const std::uint32_t word = turn % 4 < 2 ? value : swapped(value);
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[offset + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
        ++turn;
    }
}

// Offsets near where the kernels cut a run: the stretches of the portable
// (4) and the sliced (16 or 32) kernels, the sliced ones' tiles of 16 inside
// each stretch, and the end of the even cut; `shift` moves them all.
std::vector<std::size_t> boundaries(std::size_t count, int shift) {
    std::vector<std::size_t> offsets = {0, 1, count == 0 ? 0 : count - 1};
    const auto near = [&](std::size_t at) {
        const auto moved = static_cast<long long>(at) + shift;
        if (moved >= 0 && static_cast<std::size_t>(moved) < count) {
            offsets.push_back(static_cast<std::size_t>(moved));
        }
    };
    for (const std::size_t chains : {4U, 16U, 32U}) {
        const std::size_t stretch = count / chains;
        for (std::size_t j = 1; j <= chains; ++j) {
            near(j * stretch);
        }
        if (chains == 4) {
            continue;
        }
        for (std::size_t j = 0; j < chains; j += 5) {
            for (const std::size_t tile :
                 {std::size_t{16}, std::size_t{32}, std::size_t{48}, stretch / 16 * 16}) {
                near(j * stretch + tile);
            }
        }
    }
    return offsets;
}

using HitTuple = std::tuple<std::size_t, std::uint32_t, std::uint32_t, std::uint32_t>;

std::vector<HitTuple> sortedHits(const std::vector<kernels::ScanHit>& hits) {
    std::vector<HitTuple> out;
    for (const kernels::ScanHit& h : hits) {
        out.emplace_back(h.index, h.word, h.sum, h.crc);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Starting states: the tool's, and ones whose sums carry through every byte
// or wrap past 2^32 within a run.
const kernels::ScanState kScanStarts[] = {
    {0, 0xFFFFFFFFU}, {0x00FFFF80U, 0x12345678U}, {0xFFFFFFF0U, 0U}, {0x7FFFFF00U, 0xDEADBEEFU}};

using ScanKernelTest = SupportedKernelTest<kernels::ScanKernel>;

class ScanCheck {
  public:
    explicit ScanCheck(const kernels::ScanKernel& kernel) : kernel_(kernel) {}

    // The kernel against the model over the first count offsets of `bytes`
    // (count + 3 long), with every hit the model finds.
    void operator()(const std::vector<std::uint8_t>& bytes, std::size_t count,
                    kernels::ScanState start, const std::string& what) const {
        ASSERT_EQ(bytes.size(), count + 3);
        const ScanModel model = modelScan(bytes, count, start);
        std::vector<kernels::ScanHit> hits;
        const kernels::ScanState end =
            kernel_.run(bytes.data(), count, start, kernels::selectedCrcKernel().run,
                        kernels::selectedSumKernel().run, hits);
        ASSERT_EQ(sortedHits(hits), sortedHits(model.hits)) << what;
        ASSERT_EQ(end, model.end) << what << ": state after the run";
    }

  private:
    const kernels::ScanKernel& kernel_;
};

TEST_P(ScanKernelTest, PlantedAndChanceHitsPerCount) {
    const ScanCheck check(GetParam());
    std::vector<std::size_t> counts;
    for (std::size_t c = 0; c <= 100; ++c) {
        counts.push_back(c);
    }
    for (const std::size_t k : {16U, 31U, 32U, 33U, 63U, 64U, 65U, 100U, 512U, 2047U}) {
        for (std::size_t c = 32 * k - 3; c <= 32 * k + 3; ++c) {
            counts.push_back(c);
        }
    }
    counts.push_back(65533);
    for (const std::size_t count : counts) {
        for (int shift = -3; shift <= 3; ++shift) {
            const kernels::ScanState start =
                kScanStarts[(count + static_cast<std::size_t>(shift + 3)) % 4];
            auto bytes = randomBytes(count + 3, static_cast<std::uint32_t>(count * 7) +
                                                    static_cast<std::uint32_t>(shift + 3));
            plant(bytes, boundaries(count, shift), start);
            check(bytes, count, start,
                  "count " + std::to_string(count) + " shift " + std::to_string(shift));
        }
    }
}

TEST_P(ScanKernelTest, EveryCountFrom2000To5000) {
    // Across the count where the wide kernel takes over, every stretch
    // length and every remainder of the cut.
    const ScanCheck check(GetParam());
    for (std::size_t count = 2000; count <= 5000; ++count) {
        const int shift = static_cast<int>(count % 7) - 3;
        const kernels::ScanState start = kScanStarts[count % 4];
        auto bytes = randomBytes(count + 3, static_cast<std::uint32_t>(count));
        plant(bytes, boundaries(count, shift), start);
        check(bytes, count, start, "count " + std::to_string(count));
    }
}

TEST_P(ScanKernelTest, UniformBytes) {
    // Zero bytes: a sum32 hit at every offset while the sum stays zero (and
    // nowhere once it is not); 0xFF bytes carry through every byte of the
    // sum at each step.
    const ScanCheck check(GetParam());
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        for (const std::size_t count : {0U, 5U, 100U, 2045U, 2048U, 4099U, 65533U}) {
            for (const kernels::ScanState& start : kScanStarts) {
                check(std::vector<std::uint8_t>(count + 3, fill), count, start,
                      "fill " + std::to_string(fill) + " count " + std::to_string(count));
            }
        }
    }
    // Zero bytes from a zero sum: every offset.
    std::vector<kernels::ScanHit> hits;
    const std::vector<std::uint8_t> zeros(65536, 0);
    GetParam().run(zeros.data(), 65533, {0, 0xFFFFFFFFU}, kernels::selectedCrcKernel().run,
                   kernels::selectedSumKernel().run, hits);
    EXPECT_EQ(hits.size(), 65533U);
}

TEST_P(ScanKernelTest, PiecesInARowGiveTheWholeRun) {
    // The state a run returns starts the next one: the hits of the pieces,
    // moved by where each begins, are the whole run's.
    const auto bytes = randomBytes(300003, 13);
    std::vector<std::uint8_t> planted = bytes;
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < 300000; at += 4099) {
        offsets.push_back(at);
    }
    plant(planted, offsets, {0, 0xFFFFFFFFU});
    const ScanModel whole = modelScan(planted, 300000, {0, 0xFFFFFFFFU});
    ASSERT_GE(whole.hits.size(), offsets.size());
    std::mt19937 rng(14);
    for (int round = 0; round < 5; ++round) {
        std::vector<kernels::ScanHit> hits;
        kernels::ScanState state{0, 0xFFFFFFFFU};
        for (std::size_t at = 0; at < 300000;) {
            const std::size_t piece = std::min<std::size_t>(300000 - at, rng() % 70000);
            const std::size_t before = hits.size();
            state =
                GetParam().run(planted.data() + at, piece, state, kernels::selectedCrcKernel().run,
                               kernels::selectedSumKernel().run, hits);
            for (std::size_t h = before; h < hits.size(); ++h) {
                hits[h].index += at;
            }
            at += piece;
        }
        EXPECT_EQ(sortedHits(hits), sortedHits(whole.hits)) << "round " << round;
        EXPECT_EQ(state, whole.end) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(All, ScanKernelTest, ::testing::ValuesIn(kernels::scanKernels()),
                         [](const auto& param) { return kernelCaseName(param.param.name); });

TEST(KernelSelection, PicksASupportedKernelOfEachKind) {
    const kernels::CpuFeatures& here = kernels::cpuFeatures();
    EXPECT_TRUE(kernels::selectedCrcKernel().supports(here)) << kernels::selectedCrcKernel().name;
    EXPECT_TRUE(kernels::selectedSumKernel().supports(here)) << kernels::selectedSumKernel().name;
    EXPECT_TRUE(kernels::selectedScanKernel().supports(here)) << kernels::selectedScanKernel().name;
    // The portable kernels head the lists and run everywhere.
    EXPECT_EQ(kernels::crcKernels().front().run, &kernels::crc32Portable);
    EXPECT_EQ(kernels::sumKernels().front().run, &kernels::sum32Portable);
    EXPECT_TRUE(kernels::crcKernels().front().supports(kernels::CpuFeatures{}));
    EXPECT_TRUE(kernels::sumKernels().front().supports(kernels::CpuFeatures{}));
    EXPECT_EQ(kernels::scanKernels().front().run, &kernels::scanPortable);
    EXPECT_TRUE(kernels::scanKernels().front().supports(kernels::CpuFeatures{}));
}

TEST(KernelSelection, IncrementalInterfaceAgreesWithZlib) {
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
