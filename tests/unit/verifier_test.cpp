// SPDX-License-Identifier: MIT
// The device-side checker of upgrade files (verifier/fwseal_verify.h), fed
// with files that the tool itself seals on the file system in memory, and
// judged against the independent model (support/upgrade_model.hpp): block
// ends, words and checksums are worked out here, never by the checker.
#include "fwseal_verify.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/kernels/kernels.hpp"
#include "fwsealcode/cli/front_end.hpp"
#include "support/bytes.hpp"
#include "support/fault_system.hpp"
#include "support/test_bytes.hpp"
#include "support/upgrade_model.hpp"

namespace {

using namespace fwsealcode::testing;

// --- the CRC-32 kernels a host may hand in ----------------------------------

std::uint32_t projectKernel(std::uint32_t reg, const std::uint8_t* bytes, std::size_t count) {
    return fwsealcode::checksum::kernels::selectedCrcKernel().run(reg, {bytes, count});
}

// zlib works on the finished value, the register inverted.
std::uint32_t zlibKernel(std::uint32_t reg, const std::uint8_t* bytes, std::size_t count) {
    return ~static_cast<std::uint32_t>(
        ::crc32(~reg & 0xFFFFFFFFUL, bytes, static_cast<uInt>(count)));
}

struct Hook {
    const char* name;
    fwsv_crc_update_fn run;
};
const Hook kHooks[] = {
    {"built-in", nullptr}, {"project kernel", projectKernel}, {"zlib", zlibKernel}};

// --- helpers ----------------------------------------------------------------

std::string kindName(fwsv_kind kind) {
    return kind == FWSV_CRC32 ? "crc32" : "sum32";
}

std::uint32_t modelWordValue(std::span<const std::uint8_t> w, bool big) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned shift = big ? 8U * (3U - i) : 8U * i;
        value |= static_cast<std::uint32_t>(w[i]) << shift;
    }
    return value;
}

fwsv_params paramsFor(fwsv_kind kind, bool big, std::uint32_t block, std::size_t fileLength,
                      fwsv_crc_update_fn hook = nullptr) {
    fwsv_params p{};
    p.kind = kind;
    p.order = big ? FWSV_BIG : FWSV_LITTLE;
    p.block_size = block;
    p.file_length = static_cast<fwsv_length>(fileLength);
    p.crc_update = hook;
    return p;
}

// Seals `image` with the tool itself and gives the stamped name and the file.
struct Sealed {
    std::string name;
    Bytes file;
};
Sealed sealWithTool(const Bytes& image, fwsv_kind kind, bool big, std::uint32_t block) {
    FaultSystem fs;
    fs.addFile("fw.bin", image);
    const std::vector<std::string> args = {"fwsealcode",
                                           "-n",
                                           "fw.bin",
                                           "-t",
                                           kindName(kind),
                                           "-e",
                                           big ? "big" : "little",
                                           "-s",
                                           std::to_string(block)};
    EXPECT_EQ(fwsealcode::cli::runTool(fs, args), 0) << fs.standardError();
    for (const auto& [name, bytes] : fs.files()) {
        if (name != "fw.bin") {
            return {name, bytes};
        }
    }
    ADD_FAILURE() << "no upgrade file";
    return {};
}

// Where each block's word ends in the file, and how many image bytes are
// then good: the model's view of the block accounting.
struct Stop {
    std::size_t fileEnd;
    std::size_t verified;
};
std::vector<Stop> modelStops(std::size_t imageLength, std::size_t block) {
    std::vector<Stop> stops;
    if (block == 0) {
        return stops;
    }
    std::size_t file = 0;
    for (std::size_t from = 0; from < imageLength; from += block) {
        const std::size_t piece = std::min(block, imageLength - from);
        file += piece + 4;
        stops.push_back({file, from + piece});
    }
    return stops;
}

// Feeds a file in random pieces (empty ones too) and records where the
// checker stopped and what it then counted as verified.
struct FeedTrace {
    std::vector<Stop> stops;
    fwsv_status last = FWSV_MORE;
    std::size_t position = 0;  // file bytes the checker took
    bool verifiedOnlyAtStops = true;
};
FeedTrace feedInPieces(fwsv_verifier& v, std::span<const std::uint8_t> file, std::mt19937& rng) {
    FeedTrace trace;
    std::uniform_int_distribution<int> shape(0, 9);
    std::size_t offered = 0;
    while (offered < file.size()) {
        std::size_t n = 0;
        switch (shape(rng)) {
            case 0:
                n = 0;
                break;
            case 1:
            case 2:
            case 3:
                n = 1 + rng() % 3;
                break;
            case 4:
            case 5:
            case 6:
                n = 1 + rng() % 17;
                break;
            case 7:
            case 8:
                n = 1 + rng() % 300;
                break;
            default:
                n = file.size();
                break;
        }
        n = std::min(n, file.size() - offered);
        std::size_t used = 0;
        for (;;) {
            const fwsv_length before = fwsv_verified_bytes(&v);
            std::size_t taken = 99999;
            trace.last = fwsv_feed(&v, file.data() + offered + used, n - used, &taken);
            used += taken;
            trace.position += taken;
            const fwsv_length after = fwsv_verified_bytes(&v);
            if (trace.last == FWSV_BLOCK_OK || trace.last == FWSV_DONE) {
                if (trace.last == FWSV_BLOCK_OK) {
                    trace.stops.push_back({trace.position, static_cast<std::size_t>(after)});
                }
            } else if (after != before) {
                trace.verifiedOnlyAtStops = false;
            }
            if (trace.last != FWSV_BLOCK_OK || used == n) {
                break;
            }
        }
        if (trace.last != FWSV_MORE && trace.last != FWSV_BLOCK_OK) {
            break;
        }
        offered += n;
    }
    return trace;
}

// Feeds the whole file as one piece after another, stopping at the first failure.
fwsv_status feedAll(fwsv_verifier& v, std::span<const std::uint8_t> file) {
    std::size_t used = 0;
    fwsv_status status = FWSV_MORE;
    while (used < file.size()) {
        std::size_t taken = 0;
        status = fwsv_feed(&v, file.data() + used, file.size() - used, &taken);
        used += taken;
        if (status != FWSV_MORE && status != FWSV_BLOCK_OK && status != FWSV_DONE) {
            return status;
        }
    }
    return fwsv_finish(&v);
}

// --- the CRC-32 itself -------------------------------------------------------

// Entry n of the table is n taken through eight bits of the reflected CRC;
// fed one byte from a register of 0, the built-in CRC gives exactly that
// entry (the table) or does exactly that loop (the bitwise form).
TEST(Crc, EachByteFromZeroIsTheEightBitStep) {
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1U) != 0 ? (c >> 1) ^ 0xEDB88320U : c >> 1;
        }
        const std::uint8_t byte = static_cast<std::uint8_t>(n);
        EXPECT_EQ(fwsv_crc32_update(0, &byte, 1), c) << "byte " << n;
    }
}

TEST(Crc, RandomRunsInPiecesMatchZlib) {
    std::mt19937 rng(11);
    for (const std::size_t length : {0U, 1U, 9U, 255U, 256U, 4097U}) {
        const Bytes data = randomBytes(length, static_cast<std::uint32_t>(length + 5));
        std::uint32_t reg = 0xFFFFFFFFU;
        for (std::size_t at = 0; at < length;) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 40, length - at);
            reg = fwsv_crc32_update(reg, data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(~reg, zlibCrc(data)) << length << " bytes";
    }
    const Bytes digits = bytesOf("123456789");
    EXPECT_EQ(~fwsv_crc32_update(0xFFFFFFFFU, digits.data(), digits.size()), 0xCBF43926U);
}

// --- worked examples ---------------------------------------------------------

struct Example {
    const char* what;
    Bytes image;
    fwsv_kind kind;
    bool big;
    std::uint32_t block;
    std::string file;
    std::size_t length;
    const char* tag;
};

std::vector<Example> examples() {
    const Bytes ten = hex("01 02 03 04 05 06 07 08 09 0A");
    const Bytes ffs(300, 0xFF);
    const Bytes digits = bytesOf("123456789");
    std::string ffsHex;
    for (int i = 0; i < 300; ++i) {
        ffsHex += "FF";
    }
    return {
        {"sum32 little whole", ten, FWSV_SUM32, false, 0, "0102030405060708090A 37000000", 14,
         "37000000"},
        {"sum32 big blocks of 4", ten, FWSV_SUM32, true, 4,
         "01020304 0000000A 05060708 0000001A 090A 00000013 00000037", 26, "00000037"},
        {"sum32 little blocks of 5", ten, FWSV_SUM32, false, 5,
         "0102030405 0F000000 060708090A 28000000 37000000", 22, "37000000"},
        {"sum32 little block of 1024", ten, FWSV_SUM32, false, 1024,
         "0102030405060708090A 37000000 37000000", 18, "37000000"},
        {"crc32 big whole", ten, FWSV_CRC32, true, 0, "0102030405060708090A 2520577B", 14,
         "2520577b"},
        {"crc32 little whole", ten, FWSV_CRC32, false, 0, "0102030405060708090A 7B572025", 14,
         "7b572025"},
        {"300 x FF sum32 little", ffs, FWSV_SUM32, false, 0, ffsHex + "D42A0100", 304, "d42a0100"},
        {"300 x FF sum32 big", ffs, FWSV_SUM32, true, 0, ffsHex + "00012AD4", 304, "00012ad4"},
        {"digits crc32 big", digits, FWSV_CRC32, true, 0, "313233343536373839 CBF43926", 13,
         "cbf43926"},
        {"digits crc32 little", digits, FWSV_CRC32, false, 0, "313233343536373839 2639F4CB", 13,
         "2639f4cb"},
        {"empty sum32 little blocks of 4", {}, FWSV_SUM32, false, 4, "00000000", 4, "00000000"},
        {"empty crc32 big whole", {}, FWSV_CRC32, true, 0, "00000000", 4, "00000000"},
        {"empty crc32 little blocks of 1", {}, FWSV_CRC32, false, 1, "00000000", 4, "00000000"},
    };
}

TEST(Examples, VerifyWithEveryHookAndMatchTool) {
    for (const Example& ex : examples()) {
        SCOPED_TRACE(ex.what);
        const Bytes file = hex(ex.file);
        ASSERT_EQ(file.size(), ex.length);
        // The tool seals the same bytes, under the stamped name of this tag.
        const Sealed sealed = sealWithTool(ex.image, ex.kind, ex.big, ex.block);
        EXPECT_EQ(sealed.file, file);
        EXPECT_EQ(sealed.name, "fw.bin." + kindName(ex.kind) + "[" + ex.tag + "]");
        for (const Hook& hook : kHooks) {
            SCOPED_TRACE(hook.name);
            fwsv_verifier v;
            const fwsv_params p = paramsFor(ex.kind, ex.big, ex.block, file.size(), hook.run);
            ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
            EXPECT_EQ(fwsv_image_length_of(&v), ex.image.size());
            EXPECT_EQ(feedAll(v, file), FWSV_OK);
            EXPECT_EQ(fwsv_verified_bytes(&v), ex.image.size());
            std::uint8_t word[4] = {};
            ASSERT_EQ(fwsv_trailing_word(&v, word), 1);
            char tag[8];
            fwsv_tag(word, tag);
            EXPECT_EQ(std::string(tag, 8), ex.tag);
            EXPECT_EQ(fwsv_check_name(sealed.name.data(), sealed.name.size(), ex.kind, word),
                      FWSV_OK);
        }
    }
}

// --- lengths -----------------------------------------------------------------

// The file length of an image, worked out here with plain division.
std::uint64_t modelFileLength(std::uint64_t image, std::uint64_t block) {
    const std::uint64_t blocks = block == 0 ? 0 : (image + block - 1) / block;
    return image + 4 * blocks + 4;
}

TEST(Lengths, SmallAcceptedIffSomeImageGivesIt) {
    for (const std::uint32_t block : {0U, 1U, 2U, 3U, 4U, 7U, 64U}) {
        SCOPED_TRACE("block " + std::to_string(block));
        std::vector<std::optional<std::uint64_t>> imageOf(600);
        for (std::uint64_t image = 0; image < 600; ++image) {
            const std::uint64_t f = modelFileLength(image, block);
            if (f < imageOf.size()) {
                imageOf[f] = image;
            }
            fwsv_length got = 0;
            ASSERT_EQ(fwsv_file_length(block, static_cast<fwsv_length>(image), &got), FWSV_OK);
            EXPECT_EQ(got, f);
        }
        for (std::size_t f = 0; f < imageOf.size(); ++f) {
            fwsv_length image = 12345;
            const fwsv_status st = fwsv_image_length(block, static_cast<fwsv_length>(f), &image);
            if (imageOf[f].has_value()) {
                EXPECT_EQ(st, FWSV_OK) << "file length " << f;
                EXPECT_EQ(image, *imageOf[f]) << "file length " << f;
            } else {
                EXPECT_EQ(st, FWSV_ERR_LENGTH) << "file length " << f;
                EXPECT_EQ(image, 12345U) << "file length " << f;
            }
        }
    }
}

// Lengths at the top of the range, where B + 4 and the sums come close to
// overflowing: an accepted file length gives an image that gives it back.
TEST(Lengths, TopOfRangeRoundTripOrAreRefused) {
    const std::uint64_t max = FWSV_LENGTH_MAX;
    for (const std::uint32_t block : {0U, 1U, 7U, 1024U, 0x7FFFFFFEU, 0x7FFFFFFFU}) {
        for (std::uint64_t back = 0; back < 40; ++back) {
            const std::uint64_t f = max - back;
            fwsv_length image = 0;
            const fwsv_status st = fwsv_image_length(block, static_cast<fwsv_length>(f), &image);
            const std::uint64_t rest = f - 4;
            const std::uint64_t r = block == 0 ? 0 : rest % (std::uint64_t{block} + 4);
            const bool possible = r == 0 || r > 4;
            ASSERT_EQ(st, possible ? FWSV_OK : FWSV_ERR_LENGTH) << block << " " << f;
            if (possible) {
                EXPECT_EQ(modelFileLength(image, block), f) << block << " " << f;
                fwsv_length again = 0;
                EXPECT_EQ(fwsv_file_length(block, image, &again), FWSV_OK);
                EXPECT_EQ(again, f);
            }
        }
        // An image whose file would not fit in the length type.
        fwsv_length out = 0;
        EXPECT_EQ(fwsv_file_length(block, static_cast<fwsv_length>(max - 3), &out),
                  FWSV_ERR_LENGTH);
    }
    fwsv_length out = 0;
    EXPECT_EQ(fwsv_file_length(1, static_cast<fwsv_length>(max / 2), &out), FWSV_ERR_LENGTH);
    EXPECT_EQ(fwsv_image_length(0x80000000U, 100, &out), FWSV_ERR_PARAM);
    EXPECT_EQ(fwsv_file_length(0x80000000U, 100, &out), FWSV_ERR_PARAM);
    EXPECT_EQ(fwsv_image_length(4, 3, &out), FWSV_ERR_LENGTH);
    EXPECT_EQ(fwsv_image_length(0, 3, &out), FWSV_ERR_LENGTH);
}

// The file length of an image in plain 128-bit arithmetic, which no length
// type of the checker can overflow.
__extension__ typedef unsigned __int128 WideLength;
WideLength wideFileLength(WideLength image, std::uint32_t block) {
    const WideLength blocks = block == 0 ? 0 : (image + block - 1) / block;
    return image + 4 * blocks + 4;
}

// The largest image length whose file length still fits in fwsv_length.
std::uint64_t largestFittingImage(std::uint32_t block) {
    std::uint64_t low = 0;                 // fits
    std::uint64_t high = FWSV_LENGTH_MAX;  // does not fit
    while (high - low > 1) {
        const std::uint64_t mid = low + (high - low) / 2;
        (wideFileLength(mid, block) <= FWSV_LENGTH_MAX ? low : high) = mid;
    }
    return low;
}

TEST(Lengths, FirstFileThatDoesNotFitIsRefused) {
    // Past the largest file length the type holds, the sum would wrap to a
    // small length that a boot loader would then wait for. The image one
    // byte longer than the last one that fits must be refused, at every
    // block size (with 32-bit lengths 858993459 bytes in blocks of 1).
    for (const std::uint32_t block :
         {0U, 1U, 2U, 3U, 4U, 5U, 7U, 1024U, 4096U, 0x10000U, 0x7FFFFFFEU, 0x7FFFFFFFU}) {
        const std::uint64_t last = largestFittingImage(block);
        fwsv_length length = 0;
        ASSERT_EQ(fwsv_file_length(block, static_cast<fwsv_length>(last), &length), FWSV_OK)
            << "block " << block << ", image " << last;
        EXPECT_EQ(static_cast<WideLength>(length), wideFileLength(last, block))
            << "block " << block << ", image " << last;
        fwsv_length image = 0;
        EXPECT_EQ(fwsv_image_length(block, length, &image), FWSV_OK) << "block " << block;
        EXPECT_EQ(image, last) << "block " << block;
        length = 12345;
        EXPECT_EQ(fwsv_file_length(block, static_cast<fwsv_length>(last + 1), &length),
                  FWSV_ERR_LENGTH)
            << "block " << block << ", image " << last + 1 << " gave " << length;
        EXPECT_EQ(length, 12345U) << "block " << block;
    }
    if (FWSV_LENGTH_MAX == 0xFFFFFFFFU) {
        EXPECT_EQ(largestFittingImage(1), 858993458U);
    }
}

// A byte after a file of the largest length the build can state: expected + 1
// does not fit in fwsv_length, and a received count that wrapped to 0 would
// tell the boot loader that nothing came. With 32-bit lengths that is a file
// of 4 GiB - 1 bytes, which a device with external storage can be sent; with
// 64-bit lengths no such file can be fed.
TEST(Lengths, ByteAfterLargestFileStaysCounted) {
    if (FWSV_LENGTH_MAX != 0xFFFFFFFFU) {
        GTEST_SKIP() << "a file of 2^64 - 1 bytes cannot be fed";
    }
    // sum32, sealed whole: 4 GiB - 5 zero bytes, and their sum as the
    // trailing word, 0.
    const Bytes zeros(std::size_t{1} << 20, 0);
    fwsv_verifier v;
    const fwsv_params p = paramsFor(FWSV_SUM32, false, 0, FWSV_LENGTH_MAX);
    ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
    std::uint64_t fed = 0;
    fwsv_status st = FWSV_MORE;
    while (st == FWSV_MORE) {
        std::size_t taken = 0;
        st = fwsv_feed(&v, zeros.data(), zeros.size(), &taken);
        fed += taken;
    }
    ASSERT_EQ(st, FWSV_DONE);
    ASSERT_EQ(fed, FWSV_LENGTH_MAX);
    EXPECT_EQ(fwsv_feed(&v, zeros.data(), 1, nullptr), FWSV_ERR_EXTRA);
    EXPECT_EQ(fwsv_failure_of(&v)->expected, FWSV_LENGTH_MAX);
    EXPECT_EQ(fwsv_failure_of(&v)->received, FWSV_LENGTH_MAX);
    EXPECT_EQ(fwsv_finish(&v), FWSV_ERR_EXTRA);
}

TEST(Lengths, ImpossibleRefusedAtBeginForGood) {
    fwsv_verifier v;
    // 9 bytes: one image byte, its word, the trailing word.
    const fwsv_params p = paramsFor(FWSV_CRC32, false, 4, 9);
    ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
    // 7 bytes: a block of no bytes, or a word of 3 bytes.
    const fwsv_params bad = paramsFor(FWSV_CRC32, false, 4, 7);
    EXPECT_EQ(fwsv_begin(&v, &bad), FWSV_ERR_LENGTH);
    EXPECT_EQ(fwsv_failure_of(&v)->status, FWSV_ERR_LENGTH);
    EXPECT_EQ(fwsv_failure_of(&v)->expected, 7U);
    const std::uint8_t bytes[7] = {};
    std::size_t taken = 5;
    EXPECT_EQ(fwsv_feed(&v, bytes, sizeof bytes, &taken), FWSV_ERR_LENGTH);
    EXPECT_EQ(taken, 0U);
    EXPECT_EQ(fwsv_finish(&v), FWSV_ERR_LENGTH);
}

TEST(Params, BadParametersAreRefused) {
    fwsv_verifier v;
    EXPECT_EQ(fwsv_begin(&v, nullptr), FWSV_ERR_PARAM);
    EXPECT_EQ(fwsv_begin(nullptr, nullptr), FWSV_ERR_PARAM);
    fwsv_params p = paramsFor(FWSV_SUM32, false, 0x80000000U, 14);
    EXPECT_EQ(fwsv_begin(&v, &p), FWSV_ERR_PARAM);
    EXPECT_EQ(fwsv_feed(&v, nullptr, 0, nullptr), FWSV_ERR_PARAM);
    p = paramsFor(FWSV_SUM32, false, 0, 14);
    ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
    EXPECT_EQ(fwsv_feed(&v, nullptr, 3, nullptr), FWSV_ERR_PARAM);
    EXPECT_EQ(fwsv_feed(&v, nullptr, 0, nullptr), FWSV_MORE);
}

// --- files sealed by the tool ------------------------------------------------

struct Layout {
    fwsv_kind kind;
    bool big;
    std::uint32_t block;
};

std::vector<Layout> everyLayout(std::uint32_t largerThanImages) {
    std::vector<Layout> layouts;
    for (const fwsv_kind kind : {FWSV_SUM32, FWSV_CRC32}) {
        for (const bool big : {false, true}) {
            for (const std::uint32_t block : {0U, 1U, 2U, 3U, 7U, 64U, 1024U, largerThanImages}) {
                layouts.push_back({kind, big, block});
            }
        }
    }
    return layouts;
}

std::string describe(const Layout& l, std::size_t length) {
    return kindName(l.kind) + (l.big ? " big" : " little") + " block " + std::to_string(l.block) +
           ", image of " + std::to_string(length);
}

TEST(Sealed, RandomInRandomPiecesVerifyPerBlock) {
    const std::size_t lengths[] = {0, 1, 2, 7, 63, 64, 65, 1023, 1024, 1025, 2048, 3001};
    std::mt19937 rng(2024);
    for (const Layout& layout : everyLayout(4000)) {
        for (const std::size_t length : lengths) {
            SCOPED_TRACE(describe(layout, length));
            const Bytes image = randomBytes(length, static_cast<std::uint32_t>(length * 7 + 1));
            const Sealed sealed = sealWithTool(image, layout.kind, layout.big, layout.block);
            ASSERT_EQ(sealed.file,
                      modelUpgradeFile(image, layout.block, kindName(layout.kind), layout.big));
            const std::vector<Stop> want = modelStops(length, layout.block);
            for (const Hook& hook : kHooks) {
                SCOPED_TRACE(hook.name);
                fwsv_verifier v;
                const fwsv_params p =
                    paramsFor(layout.kind, layout.big, layout.block, sealed.file.size(), hook.run);
                ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
                EXPECT_EQ(fwsv_image_length_of(&v), length);
                const FeedTrace trace = feedInPieces(v, sealed.file, rng);
                EXPECT_EQ(trace.last, FWSV_DONE);
                EXPECT_EQ(trace.position, sealed.file.size());
                EXPECT_TRUE(trace.verifiedOnlyAtStops);
                ASSERT_EQ(trace.stops.size(), want.size());
                for (std::size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(trace.stops[i].fileEnd, want[i].fileEnd) << "block " << i;
                    EXPECT_EQ(trace.stops[i].verified, want[i].verified) << "block " << i;
                }
                EXPECT_EQ(fwsv_finish(&v), FWSV_OK);
                EXPECT_EQ(fwsv_verified_bytes(&v), length);
                EXPECT_EQ(fwsv_blocks_verified(&v),
                          layout.block == 0 ? (length == 0 ? 0U : 1U) : want.size());
                std::uint8_t word[4] = {};
                ASSERT_EQ(fwsv_trailing_word(&v, word), 1);
                EXPECT_EQ(
                    fwsv_check_name(sealed.name.data(), sealed.name.size(), layout.kind, word),
                    FWSV_OK)
                    << sealed.name;
            }
        }
    }
}

// Every single bit of small sealed files flipped in turn: the checker fails
// at the block that holds the bit (its bytes or its word), names the word it
// found and the checksum it worked out, and has verified only the blocks
// before it; a bit in the trailing word, or anywhere in a whole image, fails
// the trailing word.
TEST(Sealed, EveryBitFlipIsCaughtInItsBlock) {
    for (const Layout& layout : everyLayout(40)) {
        for (const std::size_t length : {std::size_t{1}, std::size_t{10}, std::size_t{23}}) {
            SCOPED_TRACE(describe(layout, length));
            const Bytes image = randomBytes(length, static_cast<std::uint32_t>(length + 99));
            const Sealed sealed = sealWithTool(image, layout.kind, layout.big, layout.block);
            const std::size_t b = layout.block;
            const std::size_t trailingAt = sealed.file.size() - 4;
            for (std::size_t bit = 0; bit < 8 * sealed.file.size(); ++bit) {
                Bytes file = sealed.file;
                file[bit / 8] = static_cast<std::uint8_t>(file[bit / 8] ^ (1U << (bit % 8)));
                const std::size_t at = bit / 8;
                fwsv_verifier v;
                const fwsv_params p = paramsFor(layout.kind, layout.big, layout.block, file.size());
                ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
                const fwsv_status st = feedAll(v, file);
                const fwsv_failure& f = *fwsv_failure_of(&v);
                const std::span<const std::uint8_t> all(file);
                if (b == 0 || at >= trailingAt) {
                    ASSERT_EQ(st, FWSV_ERR_TRAILING) << "bit " << bit;
                    // Whole: the image is the file up to the word, flipped bit
                    // and all; in blocks only the trailing word was hit.
                    const Bytes flippedImage =
                        b == 0 ? Bytes(file.begin(),
                                       file.begin() + static_cast<std::ptrdiff_t>(trailingAt))
                               : image;
                    EXPECT_EQ(f.file_offset, trailingAt);
                    EXPECT_EQ(f.found, modelWordValue(all.subspan(trailingAt, 4), layout.big));
                    EXPECT_EQ(f.computed, modelChecksum(kindName(layout.kind), flippedImage));
                    EXPECT_EQ(fwsv_verified_bytes(&v), b == 0 ? 0U : length);
                    EXPECT_EQ(f.expected, file.size());
                    continue;
                }
                const std::size_t blockNo = at / (b + 4);
                const std::size_t blockStart = blockNo * (b + 4);
                const std::size_t piece = std::min(b, length - blockNo * b);
                ASSERT_EQ(st, FWSV_ERR_BLOCK) << "bit " << bit;
                EXPECT_EQ(f.block, blockNo) << "bit " << bit;
                EXPECT_EQ(f.image_offset, blockNo * b) << "bit " << bit;
                EXPECT_EQ(f.file_offset, blockStart + piece) << "bit " << bit;
                EXPECT_EQ(f.found, modelWordValue(all.subspan(blockStart + piece, 4), layout.big));
                EXPECT_EQ(f.computed,
                          modelChecksum(kindName(layout.kind), all.subspan(blockStart, piece)));
                EXPECT_EQ(fwsv_verified_bytes(&v), blockNo * b);
                EXPECT_EQ(fwsv_blocks_verified(&v), blockNo);
                EXPECT_EQ(f.expected, file.size()) << "bit " << bit;
                // The failure stays, whatever comes after.
                EXPECT_EQ(fwsv_feed(&v, file.data(), 1, nullptr), FWSV_ERR_BLOCK);
                EXPECT_EQ(fwsv_finish(&v), FWSV_ERR_BLOCK);
            }
        }
    }
}

// A file cut short or grown: said with its new length it is refused at the
// start or fails a word, never verified; said with the old length, the
// missing bytes show at the finish and the extra ones at the first of them.
TEST(Sealed, TruncatedOrExtendedFileRefused) {
    for (const Layout& layout : everyLayout(40)) {
        const std::size_t length = 23;
        SCOPED_TRACE(describe(layout, length));
        const Bytes image = randomBytes(length, 5);
        const Bytes file = sealWithTool(image, layout.kind, layout.big, layout.block).file;
        for (std::size_t d = 1; d <= 9; ++d) {
            SCOPED_TRACE("by " + std::to_string(d));
            const Bytes shorter(file.begin(), file.end() - static_cast<std::ptrdiff_t>(d));
            const Bytes longer = file + randomBytes(d, static_cast<std::uint32_t>(d));
            for (const Bytes* changed : {&shorter, static_cast<const Bytes*>(&longer)}) {
                fwsv_verifier v;
                const fwsv_params p =
                    paramsFor(layout.kind, layout.big, layout.block, changed->size());
                const fwsv_status begun = fwsv_begin(&v, &p);
                if (begun == FWSV_OK) {
                    const fwsv_status st = feedAll(v, *changed);
                    EXPECT_TRUE(st == FWSV_ERR_BLOCK || st == FWSV_ERR_TRAILING) << st;
                } else {
                    EXPECT_EQ(begun, FWSV_ERR_LENGTH);
                }
            }
            fwsv_verifier v;
            const fwsv_params p = paramsFor(layout.kind, layout.big, layout.block, file.size());
            ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
            EXPECT_EQ(feedAll(v, shorter), FWSV_ERR_SHORT);
            EXPECT_EQ(fwsv_failure_of(&v)->expected, file.size());
            EXPECT_EQ(fwsv_failure_of(&v)->received, shorter.size());

            ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
            std::size_t used = 0;
            fwsv_status st = FWSV_MORE;
            while (st == FWSV_MORE || st == FWSV_BLOCK_OK) {
                std::size_t taken = 0;
                st = fwsv_feed(&v, longer.data() + used, longer.size() - used, &taken);
                used += taken;
            }
            EXPECT_EQ(st, FWSV_DONE);
            EXPECT_EQ(used, file.size());
            EXPECT_EQ(fwsv_verified_bytes(&v), length);
            std::size_t taken = 7;
            EXPECT_EQ(fwsv_feed(&v, longer.data() + used, longer.size() - used, &taken),
                      FWSV_ERR_EXTRA);
            EXPECT_EQ(taken, 0U);
            EXPECT_EQ(fwsv_failure_of(&v)->expected, file.size());
            EXPECT_GT(fwsv_failure_of(&v)->received, file.size());
            EXPECT_EQ(fwsv_finish(&v), FWSV_ERR_EXTRA);
        }
    }
}

// A boot loader may poll with empty feeds: once the trailing word has
// matched, an empty feed says DONE again and changes nothing; a byte more is
// one too many.
TEST(Sealed, EmptyFeedAfterTheWordIsDoneAgain) {
    for (const std::uint32_t block : {0U, 4U}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const Bytes image = randomBytes(10, 8);
        const Bytes file = sealWithTool(image, FWSV_CRC32, false, block).file;
        fwsv_verifier v;
        const fwsv_params p = paramsFor(FWSV_CRC32, false, block, file.size());
        ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
        std::size_t used = 0;
        fwsv_status st = FWSV_MORE;
        while (used < file.size() && (st == FWSV_MORE || st == FWSV_BLOCK_OK)) {
            std::size_t taken = 0;
            st = fwsv_feed(&v, file.data() + used, file.size() - used, &taken);
            used += taken;
        }
        ASSERT_EQ(st, FWSV_DONE);
        ASSERT_EQ(used, file.size());
        for (const std::uint8_t* bytes : {static_cast<const std::uint8_t*>(nullptr), file.data()}) {
            std::size_t taken = 7;
            EXPECT_EQ(fwsv_feed(&v, bytes, 0, &taken), FWSV_DONE);
            EXPECT_EQ(taken, 0U);
            EXPECT_EQ(fwsv_feed(&v, bytes, 0, nullptr), FWSV_DONE);
        }
        EXPECT_EQ(fwsv_verified_bytes(&v), image.size());
        EXPECT_EQ(fwsv_finish(&v), FWSV_OK);
        std::size_t taken = 7;
        EXPECT_EQ(fwsv_feed(&v, file.data(), 1, &taken), FWSV_ERR_EXTRA);
        EXPECT_EQ(taken, 0U);
    }
}

// The trailing word can be had once its four bytes have come: after it
// matched, and also after it differed or bytes came after it, so that a boot
// loader can name what it received; never before its last byte.
TEST(Sealed, TrailingWordOnlyAfterItsFourBytes) {
    const Bytes image = randomBytes(10, 4);
    const Bytes file = sealWithTool(image, FWSV_SUM32, true, 4).file;
    const Bytes last(file.end() - 4, file.end());
    Bytes extended = file;
    extended.push_back(0x55);
    const Bytes badTrailing = [&] {
        Bytes b = file;
        b.back() ^= 1U;
        return b;
    }();
    const Bytes badBlock = [&] {
        Bytes b = file;
        b[0] ^= 1U;
        return b;
    }();
    struct Row {
        const char* what;
        Bytes bytes;         // fed in one piece after another
        std::size_t fed;     // how many of them
        bool finish;         // finish after the feed
        fwsv_status status;  // the last status
        Bytes word;          // empty: no word to be had
    };
    const Row rows[] = {
        {"matched", file, file.size(), false, FWSV_DONE, last},
        {"differed", badTrailing, badTrailing.size(), false, FWSV_ERR_TRAILING,
         Bytes(badTrailing.end() - 4, badTrailing.end())},
        {"a byte after it", extended, extended.size(), false, FWSV_ERR_EXTRA, last},
        {"three of its bytes", file, file.size() - 1, false, FWSV_MORE, {}},
        {"three of its bytes, finished", file, file.size() - 1, true, FWSV_ERR_SHORT, {}},
        {"a block word differed", badBlock, badBlock.size(), false, FWSV_ERR_BLOCK, {}},
    };
    for (const Row& row : rows) {
        fwsv_verifier v;
        const fwsv_params p = paramsFor(FWSV_SUM32, true, 4, file.size());
        ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
        std::size_t used = 0;
        fwsv_status st = FWSV_MORE;
        while (used < row.fed && (st == FWSV_MORE || st == FWSV_BLOCK_OK || st == FWSV_DONE)) {
            std::size_t taken = 0;
            st = fwsv_feed(&v, row.bytes.data() + used, row.fed - used, &taken);
            used += taken;
        }
        if (row.finish) {
            st = fwsv_finish(&v);
        }
        EXPECT_EQ(st, row.status) << row.what;
        std::uint8_t word[4] = {9, 9, 9, 9};
        EXPECT_EQ(fwsv_trailing_word(&v, word), row.word.empty() ? 0 : 1) << row.what;
        if (!row.word.empty()) {
            EXPECT_EQ(Bytes(word, word + 4), row.word) << row.what;
        }
    }
}

// A CRC kernel handed in is the one used: a kernel that ignores its bytes
// fails every crc32 file with an image, and the words it names are its own.
TEST(Sealed, TheHandedInKernelIsTheOneUsed) {
    const auto ignoring = [](std::uint32_t reg, const std::uint8_t*, std::size_t) { return reg; };
    const Bytes image = randomBytes(10, 3);
    const Bytes file = sealWithTool(image, FWSV_CRC32, true, 4).file;
    fwsv_verifier v;
    const fwsv_params p = paramsFor(FWSV_CRC32, true, 4, file.size(), +ignoring);
    ASSERT_EQ(fwsv_begin(&v, &p), FWSV_OK);
    EXPECT_EQ(feedAll(v, file), FWSV_ERR_BLOCK);
    EXPECT_EQ(fwsv_failure_of(&v)->block, 0U);
    EXPECT_EQ(fwsv_failure_of(&v)->computed, 0U);  // the start register, inverted
}

// --- status texts --------------------------------------------------------------

// Every status has its own text, a short line for a log; any other value (a
// corrupted variable, a status of a newer header) gets the one text that no
// status has, and each text is one constant, the same at every call. The
// texts are the ones a device logs and its maintainers search for: a bad block
// word must never be logged as a bad trailing word, so each status is held to
// its text, not only to a text that differs from the others'.
TEST(StatusText, OwnPerStatusAndOneForTheRest) {
    const struct {
        fwsv_status status;
        std::string_view text;
    } cases[] = {
        {FWSV_OK, "ok"},
        {FWSV_MORE, "more bytes wanted"},
        {FWSV_BLOCK_OK, "block word matched"},
        {FWSV_DONE, "trailing word matched"},
        {FWSV_ERR_PARAM, "bad parameter"},
        {FWSV_ERR_LENGTH, "no image gives this file length"},
        {FWSV_ERR_BLOCK, "bad block word"},
        {FWSV_ERR_TRAILING, "bad trailing word"},
        {FWSV_ERR_SHORT, "file cut short"},
        {FWSV_ERR_EXTRA, "bytes past the file's end"},
        {FWSV_ERR_NAME, "not a stamped name of this kind"},
        {FWSV_ERR_TAG, "name tag is not the trailing word"},
    };
    const std::string_view unknown = "unknown status";
    std::vector<std::string_view> seen;
    for (const auto& c : cases) {
        const char* text = fwsv_status_text(c.status);
        ASSERT_NE(text, nullptr) << c.status;
        const std::string_view view = text;
        EXPECT_EQ(view, c.text) << c.status;
        EXPECT_LE(view.size(), 40U) << c.status;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), view), seen.end())
            << c.status << " shares " << view;
        EXPECT_EQ(fwsv_status_text(c.status), text) << c.status;
        seen.push_back(view);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(FWSV_ERR_TAG) + 1U);
    for (const int other : {static_cast<int>(FWSV_ERR_TAG) + 1, 255, -1}) {
        EXPECT_EQ(fwsv_status_text(static_cast<fwsv_status>(other)), unknown) << other;
    }
}

// --- stamped names -------------------------------------------------------------

TEST(Names, TagIsCheckedAgainstTheTrailingWord) {
    const std::uint8_t word[4] = {0xD4, 0x2A, 0x01, 0x00};
    struct Case {
        const char* name;
        fwsv_kind kind;
        fwsv_status want;
    };
    const Case cases[] = {
        {"fw.bin.sum32[d42a0100]", FWSV_SUM32, FWSV_OK},
        {"x.sum32[d42a0100]", FWSV_SUM32, FWSV_OK},
        {"fw.bin.sum32[d42a0100]", FWSV_CRC32, FWSV_ERR_NAME},
        {"fw.bin.crc32[d42a0100]", FWSV_CRC32, FWSV_OK},
        {"fw.bin.sum32[00012ad4]", FWSV_SUM32, FWSV_ERR_TAG},
        {"fw.bin.sum32[d42a0101]", FWSV_SUM32, FWSV_ERR_TAG},
        {"fw.bin.sum32[D42A0100]", FWSV_SUM32, FWSV_ERR_NAME},
        // Letters past f are no hex digits: not a stamped name at all.
        {"fw.bin.sum32[d42a010g]", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32[zzzzzzzz]", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.crc32[g42a0100]", FWSV_CRC32, FWSV_ERR_NAME},
        {"fw.bin.sum32[d42a01:0]", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32[d42a01/0]", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32[d42a01`0]", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32[d42a010]", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32[d42a01000]", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32[d42a0100", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32[d42a0100)", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32[d42a0100x", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32(d42a0100)", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.SUM32[d42a0100]", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin sum32[d42a0100]", FWSV_SUM32, FWSV_ERR_NAME},
        {".sum32[d42a0100]", FWSV_SUM32, FWSV_ERR_NAME},
        {"fw.bin.sum32[d42a0100].bak", FWSV_SUM32, FWSV_ERR_NAME},
        {"", FWSV_SUM32, FWSV_ERR_NAME},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        EXPECT_EQ(fwsv_check_name(name.data(), name.size(), c.kind, word), c.want) << name;
    }
    EXPECT_EQ(fwsv_check_name(nullptr, 0, FWSV_SUM32, word), FWSV_ERR_PARAM);
    // The name need not end in a zero byte: only `length` bytes count.
    const std::string longer = "fw.bin.sum32[d42a0100]]";
    EXPECT_EQ(fwsv_check_name(longer.data(), longer.size() - 1, FWSV_SUM32, word), FWSV_OK);
    EXPECT_EQ(modelTag(Bytes(word, word + 4)), "d42a0100");
}

}  // namespace
