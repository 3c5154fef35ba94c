// SPDX-License-Identifier: MIT
// The strided CRC-32 kernels against zlib block by block: blocks of every
// size up to past the folding's steps, at strides with a word or more
// between them, in counts that leave none to three blocks over the blocks
// folded side by side; and the choice among them.
#include "checksum/kernels/crc32_strided.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "support/case_name.hpp"
#include "support/test_bytes.hpp"

namespace fwsealcode::checksum::kernels {
void PrintTo(const CrcStridedKernel& kernel, std::ostream* out) {
    *out << kernel.name;
}
}  // namespace fwsealcode::checksum::kernels

namespace {

namespace kernels = fwsealcode::checksum::kernels;
using fwsealcode::testing::kernelCaseName;
using fwsealcode::testing::randomBytes;
using fwsealcode::testing::zlibCrc;

class CrcStridedKernelTest : public ::testing::TestWithParam<kernels::CrcStridedKernel> {
  protected:
    void SetUp() override {
        if (!GetParam().supports(kernels::cpuFeatures())) {
            GTEST_SKIP() << "this processor cannot run " << GetParam().name;
        }
    }
};

TEST_P(CrcStridedKernelTest, BlocksMatchZlib) {
    constexpr std::uint32_t kUntouched = 0x5A5A5A5AU;
    std::vector<std::size_t> sizes;
    for (std::size_t size = 1; size <= 300; ++size) {
        sizes.push_back(size);
    }
    for (const std::size_t size : {511U, 512U, 1023U, 1024U, 1025U, 4096U, 4097U}) {
        sizes.push_back(size);
    }
    const std::vector<std::uint8_t> all = randomBytes(9 * (4097 + 9) + 16, 77);
    for (const std::size_t size : sizes) {
        for (const std::size_t gap : {4U, 9U}) {
            const std::size_t stride = size + gap;
            for (const std::size_t count : {0U, 1U, 3U, 4U, 5U, 7U, 8U, 9U}) {
                std::vector<std::uint32_t> regs(count + 1, kUntouched);
                const std::size_t offset = size % 3;  // blocks at any alignment
                GetParam().run(all.data() + offset, size, stride, count, regs.data());
                for (std::size_t i = 0; i < count; ++i) {
                    const std::span<const std::uint8_t> block(all.data() + offset + i * stride,
                                                              size);
                    ASSERT_EQ(~regs[i], zlibCrc(block))
                        << "blocks of " << size << " at a stride of " << stride << ", block " << i
                        << " of " << count;
                }
                ASSERT_EQ(regs[count], kUntouched) << "blocks of " << size << ", " << count;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, CrcStridedKernelTest,
                         ::testing::ValuesIn(kernels::crcStridedKernels()),
                         [](const auto& param) { return kernelCaseName(param.param.name); });

TEST(CrcStridedSelection, MatchesTheChosenKernelBlockByBlock) {
    const std::vector<std::uint8_t> all = randomBytes(6 * 1028, 78);
    std::vector<std::uint32_t> regs(6);
    kernels::selectedCrcStrided()(all.data(), 1024, 1028, regs.size(), regs.data());
    for (std::size_t i = 0; i < regs.size(); ++i) {
        EXPECT_EQ(regs[i], kernels::selectedCrcKernel().run(
                               kernels::kCrcStart, std::span(all).subspan(i * 1028, 1024)));
    }
    // Without wide instructions, the blocks go through the portable kernel.
    kernels::chooseCrcStrided(kernels::CpuFeatures{})(all.data(), 100, 1028, 2, regs.data());
    EXPECT_EQ(~regs[1], zlibCrc(std::span(all).subspan(1028, 100)));
}

}  // namespace
