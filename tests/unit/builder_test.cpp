// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fwsealcode/builder/block_seal.hpp"
#include "fwsealcode/builder/output.hpp"
#include "fwsealcode/builder/stamp.hpp"
#include "fwsealcode/builder/words.hpp"
#include "fwsealcode/cli/front_end.hpp"
#include "support/fault_system.hpp"
#include "support/test_bytes.hpp"
#include "support/upgrade_model.hpp"

namespace {

using namespace fwsealcode::builder;
using fwsealcode::checksum::Kind;
using fwsealcode::testing::BesideRun;
using fwsealcode::testing::FaultSystem;
using fwsealcode::testing::modelChecksum;
using fwsealcode::testing::modelTag;
using fwsealcode::testing::modelUpgradeFile;
using fwsealcode::testing::randomBytes;
using fwsealcode::testing::zlibCrc;

// Block sizes around the fold's edges: one byte, below and at the size from
// which crc32 joins words, the common ones, the largest block sealed in one
// pass and one past it.
const std::vector<std::uint64_t> kBlockSizes = {1,    7,    16,   127,   128,   129,
                                                1000, 1024, 4096, 65536, 65537, 300000};

// Image sizes for a block size: none, less than a block, one, one and a
// byte, several with a partial last block, several whole ones.
std::vector<std::size_t> imageSizesFor(std::uint64_t block) {
    const auto b = static_cast<std::size_t>(block);
    std::vector<std::size_t> sizes = {0, 1, b, b + 1, 5 * b + 3, 4 * b};
    if (b > 1) {
        sizes.push_back(b - 1);
    }
    return sizes;
}

// The image's value from its blocks' words, given as a model makes them,
// against the checksum of the whole image (zlib for crc32).
TEST(CopyValue, FromTheBlockWordsIsTheWholeImagesChecksum) {
    for (const Kind kind : {Kind::Crc32, Kind::Sum32}) {
        const char* name = kind == Kind::Crc32 ? "crc32" : "sum32";
        for (const std::uint64_t block : kBlockSizes) {
            for (const std::size_t size : imageSizesFor(block)) {
                SCOPED_TRACE(std::string(name) + ", block " + std::to_string(block) + ", image " +
                             std::to_string(size));
                const std::vector<std::uint8_t> image =
                    randomBytes(size, static_cast<std::uint32_t>(size + block));
                const std::span<const std::uint8_t> all(image);
                CopyValue value(kind, block);
                if (value.fromWords()) {
                    for (std::size_t from = 0; from < size; from += block) {
                        const std::size_t length = std::min<std::size_t>(block, size - from);
                        const std::uint32_t word = modelChecksum(name, all.subspan(from, length));
                        if (length == block) {
                            value.addBlock(word);
                        } else {
                            value.addLastBlock(word, length);
                        }
                    }
                } else {
                    value.addBytes(all.first(size / 2));
                    value.addBytes(all.subspan(size / 2));
                }
                EXPECT_EQ(value.value(),
                          kind == Kind::Crc32 ? zlibCrc(all) : modelChecksum(name, all));
                EXPECT_EQ(value.length(), size);
            }
        }
    }
    // Only small crc32 blocks take their bytes; sum32 always adds words.
    EXPECT_FALSE(CopyValue(Kind::Crc32, kCrcJoinFrom - 1).fromWords());
    EXPECT_TRUE(CopyValue(Kind::Crc32, kCrcJoinFrom).fromWords());
    EXPECT_TRUE(CopyValue(Kind::Sum32, 1).fromWords());
}

// The whole tool in block mode, the trailing word from the block words,
// against a model of the upgrade file built with zlib: reads that cut
// blocks apart and reads of whole chunks, the second reading after the copy
// and on a thread beside it.
TEST(BlockMode, TheUpgradeFileMatchesTheModelAtEveryBlockSize) {
    struct Form {
        const char* title;
        std::size_t processors;
        std::size_t cap;  // 0: reads as large as asked
    };
    const std::vector<Form> forms = {
        {"one after the other", 1, 0},
        {"beside, on a thread", 2, 0},
        {"beside, on a thread, reads of 1000 bytes", 2, 1000},
    };
    for (const Kind kind : {Kind::Crc32, Kind::Sum32}) {
        const std::string name = kind == Kind::Crc32 ? "crc32" : "sum32";
        for (const std::uint64_t block : kBlockSizes) {
            // Enough blocks to span read chunks when they are small.
            const std::size_t size =
                std::max<std::size_t>(kChunkSize + 12345, 3 * static_cast<std::size_t>(block) + 5);
            const std::vector<std::uint8_t> image =
                randomBytes(size, static_cast<std::uint32_t>(block));
            const std::vector<std::uint8_t> expected =
                modelUpgradeFile(image, static_cast<std::size_t>(block), name, true);
            const std::string tag = modelTag(expected);
            for (const Form& form : forms) {
                SCOPED_TRACE(name + ", block " + std::to_string(block) + ", " + form.title);
                FaultSystem fs;
                fs.addFile("fw.bin", image);
                fs.setProcessors(form.processors);
                fs.runBeside(BesideRun::OnThread);
                if (form.cap != 0) {
                    fs.capReads([cap = form.cap](std::size_t, int) { return cap; });
                }
                const std::vector<std::string> args = {"fwsealcode", "-n", "fw.bin",
                                                       "-t",         name, "-e",
                                                       "big",        "-s", std::to_string(block)};
                ASSERT_EQ(fwsealcode::cli::runTool(fs, args), 0) << fs.standardError();
                EXPECT_EQ(fs.standardOutput(),
                          "fw.bin " + std::to_string(size) + " " + name + " " + tag + "\n");
                EXPECT_EQ(fs.file("fw.bin." + name + "[" + tag + "]"), expected);
            }
        }
    }
}

// A byte-order name that is neither "big" nor "little" still seals
// little-endian words, as ever, but says so in one line on standard error
// before the build; the report, the file and the status are those of the
// same run without the warning. The value is shown as given, in double
// quotes when it is empty or holds what would not be seen on the line.
TEST(ByteOrderWarning, OneLineBeforeTheBuildAndTheRunAsBefore) {
    struct Row {
        std::string order;
        std::string warning;  // empty: none
    };
    const std::vector<Row> rows = {
        {"big", ""},
        {"little", ""},
        {"BIG", "warning: -e BIG is not \"big\": the words are little-endian\n"},
        {"bigg", "warning: -e bigg is not \"big\": the words are little-endian\n"},
        {"Little", "warning: -e Little is not \"big\": the words are little-endian\n"},
        {"le", "warning: -e le is not \"big\": the words are little-endian\n"},
        {"", "warning: -e \"\" is not \"big\": the words are little-endian\n"},
        {"big ", "warning: -e \"big \" is not \"big\": the words are little-endian\n"},
        {"b\"ig\\", "warning: -e \"b\\\"ig\\\\\" is not \"big\": the words are little-endian\n"},
        {"big\n", "warning: -e \"big\\x0a\" is not \"big\": the words are little-endian\n"},
        {"\xe5\xa4\xa7", "warning: -e \xe5\xa4\xa7 is not \"big\": the words are little-endian\n"},
    };
    const std::vector<std::uint8_t> image = randomBytes(1000, 29);
    // The option's spellings; the attached one cannot give the empty text.
    // (-e=VALUE is also tested against the other letters by the values'
    // letters, "-e=little" meeting -t twice, which the parse's own table covers.)
    const std::vector<std::string> spellings = {"-e", "--en", "--en="};
    for (const Row& row : rows) {
        const bool big = row.order == "big";
        const std::vector<std::uint8_t> expected = modelUpgradeFile(image, 300, "crc32", big);
        const std::string tag = modelTag(expected);
        for (const std::string& spelling : spellings) {
            const bool attached = spelling.back() == '=';
            if (attached && row.order.empty()) {
                continue;
            }
            SCOPED_TRACE("[" + spelling + "] [" + row.order + "]");
            std::vector<std::string> args = {"fwsealcode", "-n", "fw.bin", "-t",
                                             "crc32",      "-s", "300"};
            if (attached) {
                args.push_back(spelling + row.order);
            } else {
                args.push_back(spelling);
                args.push_back(row.order);
            }
            FaultSystem fs;
            fs.addFile("fw.bin", image);
            EXPECT_EQ(fwsealcode::cli::runTool(fs, args), 0);
            EXPECT_EQ(fs.standardOutput(), "fw.bin 1000 crc32 " + tag + "\n");
            EXPECT_EQ(fs.file("fw.bin.crc32[" + tag + "]"), expected);
            EXPECT_EQ(fs.standardError(), row.warning);
            // One write, before the image is opened and before the report.
            using EventKind = fwsealcode::testing::Event::Kind;
            EXPECT_EQ(fs.countOf(EventKind::StandardError), row.warning.empty() ? 0U : 1U);
            if (!row.warning.empty()) {
                EXPECT_LT(fs.firstIndexOf(EventKind::StandardError),
                          fs.firstIndexOf(EventKind::OpenForReading));
            }
        }
    }
}

// The warning comes with every build, also one that aborts: first the
// warning, then the panic as ever. A run that builds nothing (a refused
// command line, the help, an unknown kind) has nothing to warn of.
TEST(ByteOrderWarning, FirstBeforeAPanicAndNeverWithoutABuild) {
    const std::string warning = "warning: -e BIG is not \"big\": the words are little-endian\n";
    {
        FaultSystem fs;  // no image
        const std::vector<std::string> args = {"fwsealcode", "-n", "fw.bin", "-e", "BIG"};
        EXPECT_EQ(fwsealcode::cli::runTool(fs, args), 2);
        EXPECT_EQ(fs.standardError(), warning +
                                          "panic: open fw.bin: error 2\n\ntrace:\n    "
                                          "ReadBinFile: open the image\n    main\n");
        EXPECT_EQ(fs.countOf(fwsealcode::testing::Event::Kind::StandardError), 2U);
        EXPECT_EQ(fs.standardOutput(), "");
    }
    const std::vector<std::vector<std::string>> nothingBuilt = {
        {"fwsealcode", "-e", "BIG"},
        {"fwsealcode", "-n", "fw.bin", "-e", "BIG", "-h"},
        {"fwsealcode", "-n", "fw.bin", "-e", "BIG", "-s", "1k"},
    };
    for (const std::vector<std::string>& args : nothingBuilt) {
        FaultSystem fs;
        fs.addFile("fw.bin", randomBytes(10, 1));
        fwsealcode::cli::runTool(fs, args);
        EXPECT_EQ(fs.standardError(), "") << args.back();
        EXPECT_NE(fs.standardOutput(), "") << args.back();
    }
    FaultSystem fs;
    fs.addFile("fw.bin", randomBytes(10, 1));
    EXPECT_EQ(fwsealcode::cli::runTool(fs, std::vector<std::string>{"fwsealcode", "-n", "fw.bin",
                                                                    "-t", "md5", "-e", "BIG"}),
              2);
    EXPECT_EQ(fs.standardError(), "unKown type: md5\n");
}

TEST(Report, FourFieldsOneBlankApartAndOneLineFeed) {
    EXPECT_EQ(reportLine("fw.bin", 300, "sum32", "d42a0100"), "fw.bin 300 sum32 d42a0100\n");
    // The path is reported as given, directories included, not cut to its base name.
    EXPECT_EQ(reportLine("C:\\fw\\fw.bin", 0, "crc32", "00000000"),
              "C:\\fw\\fw.bin 0 crc32 00000000\n");
    // The length is 2^32 + 5, which would print as 5 if it were narrowed to 32 bits on the way.
    EXPECT_EQ(reportLine("big.bin", 4294967301LL, "sum32", "05000000"),
              "big.bin 4294967301 sum32 05000000\n");
}

}  // namespace
