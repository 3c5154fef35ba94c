// SPDX-License-Identifier: MIT
// The upgrade file's layout in block mode, run through the whole tool on the
// file system in memory and checked byte for byte against the independent
// model (support/upgrade_model.hpp): every block of B bytes (the last one
// shorter) followed by its word, then the word of the whole image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fwsealcode/builder/output.hpp"
#include "fwsealcode/cli/front_end.hpp"
#include "support/fault_system.hpp"
#include "support/test_bytes.hpp"
#include "support/upgrade_model.hpp"

namespace {

using fwsealcode::builder::kChunkSize;
using namespace fwsealcode::testing;

// Where two files part, for a failure message that names the first wrong
// byte instead of printing a megabyte.
std::string difference(const Bytes& got, const Bytes& want) {
    const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    if (parted.first == got.end() && parted.second == want.end()) {
        return "same";
    }
    return std::to_string(got.size()) + " bytes against " + std::to_string(want.size()) +
           ", first difference at offset " + std::to_string(parted.first - got.begin());
}

struct Run {
    std::size_t length;
    std::size_t block;
    std::string kind;
    bool big;
    std::size_t readCap;   // 0: every read delivers all it was asked for
    bool allOnes = false;  // every byte 0xFF instead of random bytes: the largest sums
};

// Runs the tool on a random image and checks its output, its exit status and
// that the stamped file is the only new one, holding exactly the model.
void expectModelLayout(const Run& run) {
    SCOPED_TRACE("image of " + std::to_string(run.length) + " bytes, -s " +
                 std::to_string(run.block) + " -t " + run.kind + (run.big ? " -e big" : "") +
                 (run.readCap > 0 ? ", reads of " + std::to_string(run.readCap) : "") +
                 (run.allOnes ? ", all bytes 0xFF" : ""));
    const Bytes image =
        run.allOnes ? Bytes(run.length, 0xFF)
                    : randomBytes(run.length, static_cast<std::uint32_t>(run.length * 31 + 7));
    const Bytes want = modelUpgradeFile(image, run.block, run.kind, run.big);
    const std::string tag = modelTag(want);

    FaultSystem fs;
    fs.addFile("fw.bin", image);
    if (run.readCap > 0) {
        const std::size_t cap = run.readCap;
        fs.capReads([cap](std::size_t, int) { return cap; });
    }
    const std::vector<std::string> args = {"fwsealcode",
                                           "-n",
                                           "fw.bin",
                                           "-t",
                                           run.kind,
                                           "-e",
                                           run.big ? "big" : "little",
                                           "-s",
                                           std::to_string(run.block)};
    ASSERT_EQ(fwsealcode::cli::runTool(fs, args), 0) << fs.standardError();
    EXPECT_EQ(fs.standardError(), "");
    EXPECT_EQ(fs.standardOutput(),
              "fw.bin " + std::to_string(run.length) + " " + run.kind + " " + tag + "\n");
    const std::string stamped = "fw.bin." + run.kind + "[" + tag + "]";
    const auto got = fs.file(stamped);
    ASSERT_TRUE(got.has_value()) << "no " << stamped;
    EXPECT_EQ(difference(*got, want), "same");
    EXPECT_EQ(fs.files().size(), 2U);
    EXPECT_EQ(fs.file("fw.bin"), image);
}

// Every length from the empty image to one byte past three blocks: empty,
// short of one block, exactly k blocks, and one byte more, for small blocks
// (B = 1 makes every byte a block of its own).
TEST(BlockLayout, EveryLengthUpToThreeBlocksAndOneByte) {
    for (const std::size_t block : {1U, 2U, 3U, 4U, 7U, 16U}) {
        for (std::size_t length = 0; length <= 3 * block + 1; ++length) {
            for (const char* kind : {"sum32", "crc32"}) {
                for (const bool big : {false, true}) {
                    // Whole reads, and reads of 3 bytes that cut blocks and
                    // words across reads.
                    for (const std::size_t cap : {std::size_t{0}, std::size_t{3}}) {
                        expectModelLayout({length, block, kind, big, cap});
                    }
                }
            }
        }
    }
}

// The sizes that the one-pass sealer treats apart (one byte, the fixed sizes,
// where crc32 and sum32 hand over to their kernels, the largest it takes) and
// their neighbours, over an image of two chunks and a bit: sealed runs end
// where a read ends and where the output buffer fills, reads of odd counts
// cut blocks apart, and the last block is short.
TEST(BlockLayout, SealedBlockSizesAcrossReadsAndTheBuffer) {
    constexpr std::size_t kLength = 2 * kChunkSize + 4099;
    const std::vector<std::size_t> blocks = {1,   2,   3,   4,    5,    8,     15,    16,   17,
                                             31,  32,  33,  47,   48,   49,    63,    64,   65,
                                             255, 256, 257, 1024, 4096, 65535, 65536, 65537};
    for (const std::size_t block : blocks) {
        expectModelLayout({kLength, block, "crc32", true, 0});
        expectModelLayout({kLength, block, "sum32", false, 0});
        // Odd read counts: blocks cut apart by most reads, and reads a little
        // short of a chunk.
        expectModelLayout({kLength, block, "crc32", false, 7777});
        expectModelLayout({kLength, block, "sum32", true, kChunkSize - 3});
    }
}

// Blocks of bytes that are all 0xFF carry the largest sums a block of their
// size can have: none may overflow on its way to the word.
TEST(BlockLayout, TheLargestSumsOfSmallBlocks) {
    for (const std::size_t block : {8U, 15U, 16U, 64U, 248U, 255U, 256U, 257U, 4096U}) {
        expectModelLayout({3 * block + 5, block, "sum32", false, 0, true});
    }
}

// Blocks at and around the output buffer and half of it, where a block goes
// out as a write of its own or is gathered with the words around it, over an
// image of about 1 MB that none of them divides.
TEST(BlockLayout, LargeBlocksAroundTheBufferSizeKeepTheirOrder) {
    constexpr std::size_t kLength = 1000003;
    const std::size_t half = kChunkSize / 2;
    const std::vector<std::size_t> blocks = {
        half - 1,   half,           half + 1,     200000,         kChunkSize - 4, kChunkSize - 1,
        kChunkSize, kChunkSize + 1, 3 * half + 5, 2 * kChunkSize, kLength + 1};
    for (const std::size_t block : blocks) {
        expectModelLayout({kLength, block, "crc32", true, 0});
        expectModelLayout({kLength, block, "sum32", false, 0});
        // Reads that end inside blocks and across the buffer's size.
        expectModelLayout({kLength, block, "crc32", false, 100000});
    }
    // Images just off a whole number of large blocks.
    for (const std::size_t length : {4 * half - 1, 4 * half + 1, 3 * kChunkSize + 4}) {
        expectModelLayout({length, half, "sum32", true, 0});
        expectModelLayout({length, 200000, "crc32", false, 0});
    }
}

}  // namespace
