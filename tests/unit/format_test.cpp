// SPDX-License-Identifier: MIT
// The upgrade-file format both programs share, held directly against the
// independent model of an upgrade file (support/upgrade_model.hpp) and the
// device library: the words in both byte orders, where the image's bytes
// and the parts of a large file lie, the whole image's checksum from the
// block words, and the stamped name.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/image_value.hpp"
#include "format/layout.hpp"
#include "format/stamped_name.hpp"
#include "format/words.hpp"
#include "fwseal_verify.h"
#include "support/test_bytes.hpp"
#include "support/upgrade_model.hpp"

namespace {

using fwsealcode::checksum::Kind;
using fwsealcode::format::BlockLayout;
using fwsealcode::format::ByteOrder;
using fwsealcode::format::PartStart;
using fwsealcode::format::Word;
using fwsealcode::testing::Bytes;
using fwsealcode::testing::modelChecksum;
using fwsealcode::testing::modelImageBytes;
using fwsealcode::testing::modelTag;
using fwsealcode::testing::modelUpgradeFile;
using fwsealcode::testing::modelWord;
using fwsealcode::testing::randomBytes;
namespace format = fwsealcode::format;

const char* kindName(Kind kind) {
    return kind == Kind::Crc32 ? "crc32" : "sum32";
}

// The device library's name for a kind, to hold the format's reading of a
// name against the library's.
fwsv_kind libraryKindOf(Kind kind) {
    return kind == Kind::Crc32 ? FWSV_CRC32 : FWSV_SUM32;
}

Word wordOf(const Bytes& bytes) {
    Word word{};
    std::copy_n(bytes.begin(), word.size(), word.begin());
    return word;
}

// ---- words

TEST(FormatWords, ByteOrderIsBigOnlyForExactlyBig) {
    EXPECT_EQ(format::byteOrderFromName("big"), ByteOrder::Big);
    for (const char* name : {"little", "", "Big", "BIG", "big ", " big", "bi", "bigg", "x"}) {
        EXPECT_EQ(format::byteOrderFromName(name), ByteOrder::Little) << '"' << name << '"';
    }
    // The names the programs print are the ones -e takes back.
    EXPECT_EQ(format::byteOrderName(ByteOrder::Big), "big");
    EXPECT_EQ(format::byteOrderName(ByteOrder::Little), "little");
}

// Every value the model writes is the word encoded, in both byte orders,
// written in place without touching its neighbours, and decoded back.
TEST(FormatWords, EncodeAndDecodeInBothByteOrders) {
    for (const std::uint32_t value : {0U, 1U, 0xFFU, 0x100U, 76500U, 0x12345678U, 0x7FFFFFFFU,
                                      0x80000000U, 0xCBF43926U, 0xFFFFFFFFU}) {
        for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
            const bool big = order == ByteOrder::Big;
            SCOPED_TRACE(std::to_string(value) + (big ? " big" : " little"));
            const Bytes model = modelWord(value, big);
            EXPECT_EQ(format::encodeWord(value, order), wordOf(model));
            EXPECT_EQ(format::decodeWord(wordOf(model), order), value);

            // At an odd offset of a buffer, as a block's word stands.
            std::array<std::uint8_t, 7> buffer{};
            buffer.fill(0xA5);
            if (big) {
                format::storeWord<ByteOrder::Big>(buffer.data() + 1, value);
            } else {
                format::storeWord<ByteOrder::Little>(buffer.data() + 1, value);
            }
            EXPECT_TRUE(std::equal(model.begin(), model.end(), buffer.begin() + 1));
            EXPECT_EQ(buffer[0], 0xA5);
            EXPECT_EQ(buffer[5], 0xA5);
            EXPECT_EQ(format::decodeWord(buffer.data() + 1, order), value);
        }
    }
}

TEST(FormatWords, TheTagIsTheTrailingWordInFileOrder) {
    EXPECT_EQ(format::tagOf(0x12345678U, ByteOrder::Big), "12345678");
    EXPECT_EQ(format::tagOf(0x12345678U, ByteOrder::Little), "78563412");
    EXPECT_EQ(format::tagOf(76500U, ByteOrder::Little), "d42a0100");
    EXPECT_EQ(format::tagOf(76500U, ByteOrder::Big), "00012ad4");
    EXPECT_EQ(format::tagOf(0xCBF43926U, ByteOrder::Little), "2639f4cb");
    EXPECT_EQ(format::tagOf(0U, ByteOrder::Big), "00000000");
    EXPECT_EQ(format::tagOf(0xFFFFFFFFU, ByteOrder::Little), "ffffffff");
    EXPECT_EQ(format::tagOf(0xABCDEF01U, ByteOrder::Big), "abcdef01");
    // The tag of a word as it stands in the file is the model's.
    const Bytes file = modelUpgradeFile(randomBytes(300, 7), 64, "crc32", true);
    EXPECT_EQ(format::tagOf(wordOf(Bytes(file.end() - 4, file.end()))), modelTag(file));
}

// ---- layout

// Rows of (image length, block size): empty, one byte, around one block,
// several blocks with a short and with a whole last block, and whole images.
struct LayoutRow {
    std::size_t length;
    std::uint32_t block;
};
const std::vector<LayoutRow> kLayoutRows = {
    {0, 0},  {1, 0},    {13, 0}, {0, 1},  {1, 1},   {7, 1},  {0, 5},   {4, 5},
    {5, 5},  {6, 5},    {23, 5}, {25, 5}, {9, 16},  {16, 3}, {31, 16}, {32, 16},
    {2, 64}, {100, 10}, {41, 1}, {1, 2},  {17, 17}, {18, 17}};

// The lengths and offsets of the layout, for every row, are the model's.
TEST(FormatLayout, LengthsAndOffsetsAreTheModels) {
    for (const LayoutRow& row : kLayoutRows) {
        SCOPED_TRACE("length " + std::to_string(row.length) + ", block " +
                     std::to_string(row.block));
        const BlockLayout layout{row.block, row.length};
        const std::vector<bool> image = modelImageBytes(row.length, row.block);
        const Bytes file =
            modelUpgradeFile(randomBytes(row.length, row.block + 1), row.block, "sum32", false);
        ASSERT_EQ(image.size(), file.size());
        EXPECT_EQ(layout.fileLength(), file.size());
        EXPECT_EQ(layout.trailingOffset(), file.size() - 4);
        // The first word: the first byte that is not the image's.
        const auto firstWord = std::find(image.begin(), image.end(), false) - image.begin();
        EXPECT_EQ(layout.firstWordOffset(), static_cast<std::uint64_t>(firstWord));
        // Every block: its start, the image offset of its first byte, its
        // length; a block starts where the image's bytes resume after a word.
        std::vector<std::uint64_t> starts;
        std::vector<std::uint64_t> lengths;
        std::uint64_t imageBefore = 0;
        std::vector<std::uint64_t> imageAtStart;
        for (std::size_t at = 0; at < image.size(); ++at) {
            if (image[at] && (at == 0 || !image[at - 1])) {
                starts.push_back(at);
                imageAtStart.push_back(imageBefore);
                lengths.push_back(0);
            }
            if (image[at]) {
                ++lengths.back();
                ++imageBefore;
            }
        }
        if (row.block == 0) {
            EXPECT_EQ(layout.blockCount(), 0U);
            EXPECT_EQ(layout.lastBlockLength(), 0U);
            continue;
        }
        ASSERT_EQ(layout.blockCount(), starts.size());
        for (std::size_t k = 0; k < starts.size(); ++k) {
            EXPECT_EQ(layout.blockStart(k), starts[k]) << "block " << k;
            EXPECT_EQ(layout.blockImageStart(k), imageAtStart[k]) << "block " << k;
            if (k + 1 < starts.size()) {
                EXPECT_EQ(starts[k + 1] - starts[k], layout.period()) << "block " << k;
            }
        }
        EXPECT_EQ(layout.lastBlockLength(), lengths.empty() ? 0 : lengths.back());
    }
}

// The runs of image bytes in every window of every file are exactly the
// model's image bytes there, in order, each run as long as it can be.
TEST(FormatLayout, ImageRunsAreTheModelsImageBytes) {
    for (const LayoutRow& row : kLayoutRows) {
        const BlockLayout layout{row.block, row.length};
        const std::vector<bool> image = modelImageBytes(row.length, row.block);
        const std::size_t size = image.size();
        for (std::size_t from = 0; from <= size + 2; ++from) {
            for (std::size_t count = 0; from + count <= size + 3; ++count) {
                SCOPED_TRACE("length " + std::to_string(row.length) + ", block " +
                             std::to_string(row.block) + ", from " + std::to_string(from) +
                             ", count " + std::to_string(count));
                std::vector<bool> seen(size + 3, false);
                std::uint64_t previousEnd = 0;
                bool first = true;
                layout.imageRuns(from, count, [&](std::uint64_t at, std::uint64_t length) {
                    if (length == 0) {
                        return;  // the image whole, an empty window at an image byte
                    }
                    EXPECT_GE(at, from);
                    EXPECT_LE(at + length, from + count);
                    // In order, and never two runs that could be one.
                    EXPECT_TRUE(first || at > previousEnd);
                    first = false;
                    previousEnd = at + length;
                    for (std::uint64_t i = at; i < at + length && i < seen.size(); ++i) {
                        seen[i] = true;
                    }
                });
                for (std::size_t i = 0; i < seen.size(); ++i) {
                    const bool expected = i >= from && i < from + count && i < size && image[i];
                    ASSERT_EQ(seen[i], expected) << "file offset " << i;
                }
            }
        }
    }
}

// Rows of (image length, block size, parts, step) with the part starts
// worked out by hand: an even cut of the file, moved to the nearest block
// start (or step of the image whole), no later than the last block's start
// or the image's last byte, and none twice.
TEST(FormatLayout, PartStartsAtTheBlockNearestAnEvenCut) {
    struct Row {
        std::uint64_t length;
        std::uint32_t block;
        std::size_t parts;
        std::uint64_t step;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;  // file, image offset
    };
    const std::vector<Row> rows = {
        {100, 10, 4, 1, {{42, 30}, {70, 50}, {112, 80}}},
        {25, 10, 3, 1, {{14, 10}, {28, 20}}},        // a short last block
        {30, 10, 8, 1, {{14, 10}, {28, 20}}},        // more parts than blocks
        {2, 1, 4, 1, {{5, 1}}},                      // the last block's start at the latest
        {1, 1, 4, 1, {}},                            // one byte: no cut
        {1000, 0, 3, 64, {{320, 320}, {640, 640}}},  // whole: steps of 64
        {100, 0, 2, 64, {{64, 64}}},                 // whole
        {10, 0, 4, 64, {}},                          // whole, shorter than a step
        {1000, 10, 1, 1, {}},                        // one part
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("length " + std::to_string(row.length) + ", block " +
                     std::to_string(row.block) + ", parts " + std::to_string(row.parts));
        const std::vector<PartStart> starts =
            format::partStarts(BlockLayout{row.block, row.length}, row.parts, row.step);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const PartStart& s : starts) {
            got.emplace_back(s.fileOffset, s.imageOffset);
        }
        EXPECT_EQ(got, row.starts);
    }
}

// Over many rows, every part start the layout gives is, in the model's file,
// the start of a block (or of a step of the image whole, or its last byte)
// with as many image bytes before it as it says, in order, and leaves image
// bytes to every part.
TEST(FormatLayout, PartStartsAreTheModelsBlockStarts) {
    for (const std::size_t length : {2U, 3U, 17U, 64U, 99U, 100U, 257U, 1000U}) {
        for (const std::uint32_t block : {0U, 1U, 2U, 7U, 10U, 16U, 64U, 99U, 500U}) {
            for (const std::size_t parts : {2U, 3U, 4U, 7U, 16U}) {
                SCOPED_TRACE("length " + std::to_string(length) + ", block " +
                             std::to_string(block) + ", parts " + std::to_string(parts));
                const std::uint64_t step = 8;
                const std::vector<bool> image = modelImageBytes(length, block);
                const std::vector<PartStart> starts =
                    format::partStarts(BlockLayout{block, length}, parts, step);
                EXPECT_LT(starts.size(), parts);
                std::uint64_t previous = 0;
                for (const PartStart& s : starts) {
                    ASSERT_LT(s.fileOffset, image.size());
                    EXPECT_GT(s.fileOffset, previous);
                    previous = s.fileOffset;
                    EXPECT_TRUE(image[s.fileOffset]) << s.fileOffset;
                    if (block != 0) {
                        EXPECT_FALSE(image[s.fileOffset - 1]) << s.fileOffset;
                    } else {
                        // A step, or the image's last byte at the latest.
                        EXPECT_TRUE(s.fileOffset % step == 0 || s.fileOffset == length - 1)
                            << s.fileOffset;
                    }
                    const auto before =
                        std::count(image.begin(),
                                   image.begin() + static_cast<std::ptrdiff_t>(s.fileOffset), true);
                    EXPECT_EQ(s.imageOffset, static_cast<std::uint64_t>(before));
                    EXPECT_LT(s.imageOffset, length);
                }
            }
        }
    }
}

TEST(FormatLayout, TheLargestBlockIsTheDeviceLibrarys) {
    // A block size the device library takes and the first one it refuses.
    fwsv_length image = 0;
    EXPECT_EQ(fwsv_image_length(format::kBlockMax, 100, &image), FWSV_OK);
    EXPECT_EQ(fwsv_image_length(format::kBlockMax + 1U, 100, &image), FWSV_ERR_PARAM);
}

// ---- the whole image's checksum

// The value from the model's block words is the model's checksum of the
// whole image; and the values of two runs of blocks read apart, each from
// its own first block, join to it.
TEST(FormatImageValue, FromTheModelsBlockWordsAndJoined) {
    for (const Kind kind : {Kind::Crc32, Kind::Sum32}) {
        for (const std::uint64_t block : {1U, 3U, 16U, 128U, 1000U}) {
            for (const std::size_t size : {0U, 1U, 5U, 16U, 200U, 1001U, 4096U}) {
                SCOPED_TRACE(std::string(kindName(kind)) + ", block " + std::to_string(block) +
                             ", image " + std::to_string(size));
                const Bytes bytes = randomBytes(size, static_cast<std::uint32_t>(size * 3 + block));
                const std::span<const std::uint8_t> all(bytes);
                const std::uint32_t whole = modelChecksum(kindName(kind), all);
                // Cut after about a third of the blocks.
                const std::size_t blocks = (size + block - 1) / block;
                const std::size_t cut =
                    std::min(size, blocks / 3 * static_cast<std::size_t>(block));
                format::ImageValue value(kind, block);
                format::ImageValue before(kind, block);
                format::ImageValue after(kind, block);
                for (std::size_t from = 0; from < size; from += block) {
                    const std::size_t length = std::min<std::size_t>(block, size - from);
                    const std::uint32_t word =
                        modelChecksum(kindName(kind), all.subspan(from, length));
                    format::ImageValue& part = from < cut ? before : after;
                    if (length == block) {
                        value.addBlock(word);
                        part.addBlock(word);
                    } else {
                        value.addLastBlock(word, length);
                        part.addLastBlock(word, length);
                    }
                }
                EXPECT_EQ(value.value(), whole);
                EXPECT_EQ(before.value(), modelChecksum(kindName(kind), all.first(cut)));
                EXPECT_EQ(format::joinRuns(kind, before.value(), after.value(), size - cut), whole);
            }
        }
    }
}

// ---- the stamped name

// A name the sealer makes, in both byte orders: what the device library
// takes for that file's trailing word, and read back into its parts.
TEST(FormatStampedName, MadeAndReadBackInBothByteOrders) {
    EXPECT_EQ(format::stampedNameOf(format::workingNameOf("fw.bin", Kind::Crc32),
                                    format::tagOf(0xCBF43926U, ByteOrder::Little)),
              "fw.bin.crc32[2639f4cb]");
    for (const char* base : {"fw.bin", "a", "x.sum32[00000000]", "名字.bin", "[]", " "}) {
        for (const Kind kind : {Kind::Sum32, Kind::Crc32}) {
            for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
                const bool big = order == ByteOrder::Big;
                const Bytes file = modelUpgradeFile(randomBytes(77, 3), 16, kindName(kind), big);
                const Word trailing = wordOf(Bytes(file.end() - 4, file.end()));
                const std::string working = format::workingNameOf(base, kind);
                const std::string name = format::stampedNameOf(
                    working, format::tagOf(format::decodeWord(trailing, order), order));
                SCOPED_TRACE(name);
                EXPECT_EQ(name,
                          std::string(base) + "." + kindName(kind) + "[" + modelTag(file) + "]");
                const fwsv_kind library = libraryKindOf(kind);
                const fwsv_kind other =
                    libraryKindOf(kind == Kind::Crc32 ? Kind::Sum32 : Kind::Crc32);
                EXPECT_EQ(fwsv_check_name(name.data(), name.size(), library, trailing.data()),
                          FWSV_OK);
                EXPECT_EQ(fwsv_check_name(name.data(), name.size(), other, trailing.data()),
                          FWSV_ERR_NAME);
                const std::optional<format::StampedParts> parts = format::parseStampedName(name);
                ASSERT_TRUE(parts);
                EXPECT_EQ(parts->kind, kind);
                EXPECT_EQ(parts->workingName, working);
                EXPECT_EQ(parts->tag, modelTag(file));
            }
        }
    }
}

// The word whose tag is `tag` (8 lower-case hex digits).
Word wordOfTag(std::string_view tag) {
    return wordOf(fwsealcode::testing::hex(tag));
}

// What the device library says of `name`, against what the format reads
// out of it: a stamped name of a kind exactly when the library does not
// refuse its form for that kind, and then the library takes the tag read
// as the trailing word.
void expectReadAsTheLibrary(const std::string& name) {
    SCOPED_TRACE("name \"" + name + "\"");
    const std::optional<format::StampedParts> parts = format::parseStampedName(name);
    const Word any{};
    for (const Kind kind : {Kind::Sum32, Kind::Crc32}) {
        const fwsv_kind library = libraryKindOf(kind);
        const bool stamped =
            fwsv_check_name(name.data(), name.size(), library, any.data()) != FWSV_ERR_NAME;
        EXPECT_EQ(parts && parts->kind == kind, stamped) << kindName(kind);
        if (parts && parts->kind == kind) {
            const Word word = wordOfTag(parts->tag);
            EXPECT_EQ(fwsv_check_name(name.data(), name.size(), library, word.data()), FWSV_OK);
            EXPECT_EQ(parts->workingName.size() + parts->tag.size() + 2, name.size());
            EXPECT_EQ(name.substr(0, parts->workingName.size()), parts->workingName);
        }
    }
}

TEST(FormatStampedName, ReadAsTheDeviceLibraryReadsIt) {
    const std::vector<std::string> names = {
        "fw.bin.crc32[2639f4cb]",
        "a.sum32[00000000]",
        ".sum32[00000000]",  // no base name
        "fw.bin.crc32[2639F4CB]",
        "fw.bin.crc32[2639f4c]",
        "fw.bin.crc32[2639f4cb0]",
        "fw.bin.crc32[2639f4cb",
        "fw.bin.crc32(2639f4cb)",
        "fw.bin.crc32 [2639f4cb]",
        "fw.bin.CRC32[2639f4cb]",
        "fw.bin.md5[2639f4cb]",
        "fw.bin_crc32[2639f4cb]",
        "fw.bin.crc32[2639f4cg]",
        "fw.bin.crc32[2639f4cb].",
        "fw.bin.crc32[]",
        "fw.bin.crc32",
        "sum32[00000000]",
        "x.sum32[00000000][00000000]",
        "x.crc32[00000000].sum32[ffffffff]",
        "x.sum32[0000000x]",
        "]",
        "",
        std::string("a\0b.sum32[12345678]", 19),
    };
    for (const std::string& name : names) {
        expectReadAsTheLibrary(name);
    }
    // Every byte of two stamped names in turn put to every value.
    for (const std::string& stamped :
         {std::string("ab.crc32[0123abcd]"), std::string("q.sum32[9f8e7d6c]")}) {
        for (std::size_t at = 0; at < stamped.size(); ++at) {
            for (int value = 0; value < 256; ++value) {
                std::string name = stamped;
                name[at] = static_cast<char>(value);
                expectReadAsTheLibrary(name);
            }
        }
        // And every shorter name it begins or ends with.
        for (std::size_t n = 0; n < stamped.size(); ++n) {
            expectReadAsTheLibrary(stamped.substr(0, n));
            expectReadAsTheLibrary(stamped.substr(stamped.size() - n));
        }
    }
}

}  // namespace
