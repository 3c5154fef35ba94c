// SPDX-License-Identifier: MIT
// fwsealcheck --detect against a search of every kind, byte order and block
// size done the slow way in the test: for each one, the file is taken apart
// by the test's own layout arithmetic and sealed again by the tests' model;
// the options under which the two agree are what detect must print.
#include "fwsealcheck/detect/detect.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "checksum/crc_shift.hpp"
#include "fwsealcheck/cli/front_end.hpp"
#include "fwsealcheck/cli/text_report.hpp"
#include "support/fault_system.hpp"
#include "support/upgrade_model.hpp"

namespace {

using fwsealcode::checker::kCandidateBatch;
using fwsealcode::checker::kFastChecks;
using fwsealcode::testing::BesideRun;
using fwsealcode::testing::Bytes;
using fwsealcode::testing::Event;
using fwsealcode::testing::FaultSystem;
using fwsealcode::testing::modelUpgradeFile;
using fwsealcode::testing::operator+;
using fwsealcode::testing::randomBytes;

constexpr std::uint64_t kLargest = 2147483647;

// The image of `file` under blocks of `block` bytes (0: whole), when its
// length is one such blocks give.
std::optional<Bytes> imageOf(const Bytes& file, std::size_t block) {
    if (file.size() < 4) {
        return std::nullopt;
    }
    for (std::size_t n = 0; n + 4 <= file.size(); ++n) {
        const std::size_t words = block == 0 ? 0 : (n + block - 1) / block;
        if (n + 4 * words + 4 != file.size()) {
            continue;
        }
        Bytes image;
        for (std::size_t at = 0; image.size() < n;) {
            const std::size_t take = block == 0 ? n : std::min(block, n - image.size());
            image.insert(image.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + take));
            at += take + 4;
        }
        return image;
    }
    return std::nullopt;
}

bool sealsAs(const Bytes& file, std::size_t block, const char* kind, bool big) {
    const std::optional<Bytes> image = imageOf(file, block);
    return image && modelUpgradeFile(*image, block, kind, big) == file;
}

// Every line detect must print for `file` named "f", in any order.
std::multiset<std::string> slowSearch(const Bytes& file) {
    std::multiset<std::string> lines;
    for (const char* kind : {"sum32", "crc32"}) {
        for (const bool big : {false, true}) {
            const std::string head =
                std::string("f: -t ") + kind + (big ? " -e big -s " : " -e little -s ");
            if (sealsAs(file, 0, kind, big)) {
                lines.insert(head + "0");
            }
            // Block sizes past the file's length all give what it gives.
            const std::size_t top = file.size() + 1;
            std::size_t from = 0;
            for (std::size_t block = 1; block <= top + 1; ++block) {
                const bool good = block <= top && sealsAs(file, block, kind, big);
                if (good && from == 0) {
                    from = block;
                }
                if (!good && from != 0) {
                    const std::uint64_t to = block - 1 == top ? kLargest : block - 1;
                    lines.insert(head + std::to_string(from) +
                                 (to == from ? "" : ".." + std::to_string(to)));
                    from = 0;
                }
            }
        }
    }
    return lines;
}

// The image length of a file of `length` bytes in blocks of `block` bytes
// (0: the image whole), by the layout's own arithmetic: n bytes in
// ceil(n / block) blocks, a word behind each and the trailing word.
std::optional<std::size_t> imageLengthOf(std::size_t length, std::size_t block) {
    if (length < 4) {
        return std::nullopt;
    }
    if (block == 0 || length == 4) {
        return length - 4;
    }
    const std::size_t guess = (length - 4) / (block + 4);
    for (std::size_t blocks = guess; blocks <= guess + 1; ++blocks) {
        if (4 * blocks + 4 <= length) {
            const std::size_t n = length - 4 - 4 * blocks;
            if (n >= 1 && (n + block - 1) / block == blocks) {
                return n;
            }
        }
    }
    return std::nullopt;
}

std::uint32_t wordIn(const Bytes& file, std::size_t at, bool big) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t byte = file[at + i];
        value |= big ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    return value;
}

// slowSearch for files of many MiB: every kind, byte order and block size
// (and the image whole) tried by the model, but each layout given up at
// its first word that differs, the first block's checksum taken from the
// prefix before it as the block size grows by one (zlib's CRC-32 carried
// on a byte at a time, the sum likewise) and, for sum32, every block's from
// the prefix sums of the file (up to 32 MiB; past that, summed anew). What
// passes every word is the same as sealing its image again by the model
// gives.
std::multiset<std::string> quickSlowSearch(const Bytes& file) {
    std::multiset<std::string> lines;
    const std::size_t length = file.size();
    if (length < 4) {
        return lines;
    }
    std::vector<std::uint32_t> prefixSums;
    if (length <= 32 * 1024 * 1024) {
        prefixSums.assign(length + 1, 0);
        for (std::size_t i = 0; i < length; ++i) {
            prefixSums[i + 1] = prefixSums[i] + file[i];
        }
    }
    for (const char* kind : {"sum32", "crc32"}) {
        const bool crc = std::string_view(kind) == "crc32";
        const auto checksumOf = [&](std::size_t from, std::size_t count) {
            if (!crc && !prefixSums.empty()) {
                return prefixSums[from + count] - prefixSums[from];
            }
            return fwsealcode::testing::modelChecksum(
                kind, std::span<const std::uint8_t>(file).subspan(from, count));
        };
        // Every word behind the first under blocks of `block` bytes, and the
        // trailing word over the blocks' image.
        const auto laterWordsHold = [&](std::size_t block, std::size_t n, bool big) {
            std::size_t at = 0;
            std::uint32_t image = 0;
            std::uint32_t imageCrc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
            for (std::size_t done = 0; done < n; done += block) {
                const std::size_t take = std::min(block, n - done);
                const std::uint32_t own = checksumOf(at, take);
                if (wordIn(file, at + take, big) != own) {
                    return false;
                }
                image += own;
                if (crc) {
                    imageCrc = static_cast<std::uint32_t>(
                        ::crc32(imageCrc, file.data() + at, static_cast<uInt>(take)));
                }
                at += take + 4;
            }
            return wordIn(file, length - 4, big) == (crc ? imageCrc : image);
        };
        std::array<std::string, 2> head;
        std::array<std::size_t, 2> from{0, 0};
        for (const bool big : {false, true}) {
            head[big] = std::string("f: -t ") + kind + (big ? " -e big -s " : " -e little -s ");
            if (wordIn(file, length - 4, big) == checksumOf(0, length - 4)) {
                lines.insert(head[big] + "0");
            }
        }
        // The checksum of the first `prefix` bytes, carried on as it grows.
        std::size_t prefix = 0;
        std::uint32_t sum = 0;
        auto reg = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
        const std::optional<std::uint32_t> oneBlock =
            length >= 8 ? std::optional(checksumOf(0, length - 8)) : std::nullopt;
        const std::size_t top = length + 1;
        for (std::size_t block = 1; block <= top + 1; ++block) {
            const std::optional<std::size_t> n =
                block <= top ? imageLengthOf(length, block) : std::nullopt;
            std::optional<std::uint32_t> first;
            if (n && *n > block) {
                for (; prefix < block; ++prefix) {
                    sum += file[prefix];
                    reg = static_cast<std::uint32_t>(::crc32(reg, file.data() + prefix, 1));
                }
                first = crc ? reg : sum;
            } else if (n && *n > 0) {
                first = oneBlock;
            } else if (n) {
                first = checksumOf(0, 0);  // no image: the trailing word alone
            }
            for (const bool big : {false, true}) {
                const std::size_t firstLength = n ? std::min(block, *n) : 0;
                const bool good = first && wordIn(file, firstLength, big) == *first &&
                                  (*n == 0 || laterWordsHold(block, *n, big));
                if (good && from[big] == 0) {
                    from[big] = block;
                }
                if (!good && from[big] != 0) {
                    const std::uint64_t to = block - 1 == top ? kLargest : block - 1;
                    lines.insert(head[big] + std::to_string(from[big]) +
                                 (to == from[big] ? "" : ".." + std::to_string(to)));
                    from[big] = 0;
                }
            }
        }
    }
    return lines;
}

// The lines a run wrote to standard output, in any order.
std::multiset<std::string> outputLines(const FaultSystem& system) {
    std::multiset<std::string> lines;
    std::istringstream out(system.standardOutput());
    for (std::string line; std::getline(out, line);) {
        lines.insert(line);
    }
    return lines;
}

struct Detected {
    int status;
    std::multiset<std::string> lines;
    std::string err;
    std::size_t opens;
    std::string out = {};  // the lines as written
};

// --detect of `file` named "f", with reads of at most `cap` bytes (0: any)
// and the `failingRead`-th read failing (0: none).
Detected detect(const Bytes& file, std::size_t cap = 0, int failingRead = 0) {
    FaultSystem system;
    system.addFile("f", file);
    if (cap != 0) {
        system.capReads([cap](std::size_t asked, int) { return std::min(asked, cap); });
    }
    if (failingRead != 0) {
        system.failNth(fwsealcode::testing::Op::Read, failingRead, 5);
    }
    const std::vector<std::string> argv = {"fwsealcheck", "--detect", "f"};
    const int status = fwsealcode::checker::runChecker(system, argv);
    const std::multiset<std::string> lines = outputLines(system);
    std::size_t opens = 0;
    for (const fwsealcode::testing::Event& event : system.events()) {
        opens += event.kind == fwsealcode::testing::Event::Kind::OpenForReading ? 1U : 0U;
    }
    return {status, lines, system.standardError(), opens};
}

std::string shown(const std::multiset<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "\n  " + line;
    }
    return text;
}

struct Row {
    std::string what;
    Bytes file;
    std::vector<std::string> mustFind;  // what the file was sealed with, at least
};

TEST(CheckerDetect, FindsWhatTheSlowSearchFinds) {
    const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes random = randomBytes(300, 11);
    const std::vector<Row> rows = {
        {"sum32 big 4", modelUpgradeFile(ten, 4, "sum32", true), {"f: -t sum32 -e big -s 4"}},
        {"crc32 little 3",
         modelUpgradeFile(ten, 3, "crc32", false),
         {"f: -t crc32 -e little -s 3"}},
        {"crc32 big whole", modelUpgradeFile(ten, 0, "crc32", true), {"f: -t crc32 -e big -s 0"}},
        {"sum32 little 7",
         modelUpgradeFile(random, 7, "sum32", false),
         {"f: -t sum32 -e little -s 7"}},
        {"crc32 big 64", modelUpgradeFile(random, 64, "crc32", true), {"f: -t crc32 -e big -s 64"}},
        {"crc32 little 1",
         modelUpgradeFile(ten, 1, "crc32", false),
         {"f: -t crc32 -e little -s 1"}},
        // One block holds the image: every size from its length on.
        {"large block",
         modelUpgradeFile(random, 1000, "crc32", false),
         {"f: -t crc32 -e little -s 300..2147483647"}},
        {"block of the image's length",
         modelUpgradeFile(random, 300, "sum32", true),
         {"f: -t sum32 -e big -s 300..2147483647"}},
        // A tiny image: several ways give the same bytes.
        {"one-byte image",
         modelUpgradeFile({7}, 1, "sum32", false),
         {"f: -t sum32 -e little -s 1..2147483647"}},
        {"empty image",
         modelUpgradeFile({}, 0, "sum32", false),
         {"f: -t sum32 -e little -s 0", "f: -t crc32 -e big -s 0",
          "f: -t sum32 -e big -s 1..2147483647"}},
        // All zero bytes: sum32 words of 0 everywhere.
        {"40 zero bytes", Bytes(40, 0), {}},
        {"zero image sealed in blocks",
         modelUpgradeFile(Bytes(61, 0), 5, "sum32", true),
         {"f: -t sum32 -e big -s 5"}},
        {"all 0xff", Bytes(64, 0xFF), {}},
        {"random bytes", randomBytes(200, 3), {}},
        {"three bytes", Bytes{1, 2, 3}, {}},
        {"empty file", Bytes{}, {}},
    };
    for (const Row& row : rows) {
        const Detected found = detect(row.file);
        const std::multiset<std::string> expected = slowSearch(row.file);
        EXPECT_EQ(
            found.lines.empty() ? found.lines : found.lines,
            expected.empty()
                ? std::multiset<std::string>{"f: BAD no kind, byte order and block size verify it"}
                : expected)
            << row.what << "\ndetect:" << shown(found.lines) << "\nslow search:" << shown(expected);
        EXPECT_EQ(found.status, expected.empty() ? 1 : 0) << row.what;
        EXPECT_EQ(found.err, "") << row.what;
        // Guards the slow search itself: the options the file was made with.
        for (const std::string& line : row.mustFind) {
            EXPECT_EQ(expected.count(line), 1U) << row.what << ": " << line << shown(expected);
        }
    }
}

TEST(CheckerDetect, ReadOnceWhileItsCandidatesAreChecked) {
    // Each candidate's check starts right behind its first word, in the
    // first pass's reading: the word ending anywhere in a read, the rest of
    // the file in reads of any size, and the large-block and whole-image
    // candidates found only at the end.
    const Bytes image = randomBytes(1500, 21);
    const std::vector<std::tuple<std::size_t, const char*, bool>> layouts = {
        {1, "crc32", false},    {3, "sum32", true}, {100, "crc32", true}, {1024, "sum32", false},
        {1024, "crc32", false}, {0, "crc32", true}, {0, "sum32", false},  {5000, "crc32", false},
    };
    for (const auto& [block, kind, big] : layouts) {
        const Bytes file = modelUpgradeFile(image, block, kind, big);
        const std::multiset<std::string> expected = slowSearch(file);
        const std::string what =
            std::string(kind) + " " + std::to_string(block) + (big ? " big" : "");
        ASSERT_FALSE(expected.empty()) << what;
        for (const std::size_t cap : {0U, 1U, 7U, 1000U, 1027U}) {
            const Detected found = detect(file, cap);
            EXPECT_EQ(found.lines, expected) << what << ", reads of " << cap << shown(found.lines);
            EXPECT_EQ(found.status, 0) << what;
            EXPECT_EQ(found.opens, 1U) << what << ", reads of " << cap;
        }
        // A read that fails after candidates were found: the failure, and
        // no detection from the part read.
        const Detected failed = detect(file, 1000, 3);
        EXPECT_EQ(failed.status, 2) << what;
        EXPECT_EQ(failed.lines, std::multiset<std::string>{}) << what << shown(failed.lines);
        EXPECT_EQ(failed.err, "fwsealcheck: read f: error 5\n") << what;
    }
    // A candidate whose first word holds the right checksum but whose
    // later words do not is not reported: the fast pass under way ends
    // at the word that differs.
    Bytes spoiled = modelUpgradeFile(image, 100, "crc32", true);
    spoiled[2 * 104 + 50] ^= 0x10U;
    ASSERT_TRUE(slowSearch(spoiled).empty());
    const Detected found = detect(spoiled, 64);
    EXPECT_EQ(found.lines,
              std::multiset<std::string>{"f: BAD no kind, byte order and block size verify it"})
        << shown(found.lines);
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(found.opens, 1U);
}

TEST(CheckerDetect, LargeFileInPartsFindsWhatOneReadingFinds) {
    // Past 16 MiB the search reads parts side by side, each scanned from
    // the sums and registers of the parts before it. Two blocks of B bytes
    // and an image of 2B - 8 make a file of 2B + 4 bytes, whose half (the
    // start of the second of two parts, on a 64 KiB step) falls two bytes
    // into the first block's word, or one: the word is split between the
    // parts, and only the first part's scan, which runs three bytes past
    // its part, sees it whole.
    const std::vector<std::string> kDetectArgs = {"fwsealcheck", "--detect", "f"};
    for (const auto& [block, kind, big] :
         {std::tuple{std::size_t{64 * 1024 * 136 - 2}, "crc32", false},
          std::tuple{std::size_t{64 * 1024 * 136 - 2}, "sum32", true},
          std::tuple{std::size_t{64 * 1024 * 136 - 1}, "crc32", true}}) {
        const Bytes image = randomBytes(2 * block - 8, 31);
        const std::size_t cut = (block + 2) / (64 * 1024) * (64 * 1024);
        const Bytes file = modelUpgradeFile(image, block, kind, big);
        ASSERT_EQ(file.size(), 2 * block + 4);
        const std::string sealed = std::string("f: -t ") + kind +
                                   (big ? " -e big -s " : " -e little -s ") + std::to_string(block);
        const Detected one = detect(file);
        EXPECT_EQ(one.lines.count(sealed), 1U) << shown(one.lines);
        for (const std::size_t processors : {2U, 3U, 4U}) {
            FaultSystem system;
            system.addFile("f", file);
            system.setProcessors(processors);
            const int status = fwsealcode::checker::runChecker(system, kDetectArgs);
            const std::multiset<std::string> lines = outputLines(system);
            EXPECT_EQ(lines, one.lines) << kind << ", " << processors << " processors";
            EXPECT_EQ(status, 0);
            EXPECT_EQ(system.standardError(), "");
            bool split = false;
            for (const fwsealcode::testing::Event& event : system.events()) {
                split = split || (event.kind == fwsealcode::testing::Event::Kind::Seek &&
                                  event.count == cut && cut > block && cut < block + 4);
            }
            if (processors == 2) {
                EXPECT_TRUE(split) << "no part starts inside the first word:\n"
                                   << system.describe().substr(0, 2000);
            }
        }
        // A read that fails in any part is the file's failure.
        for (const int nth : {1, 3, 60}) {
            FaultSystem system;
            system.addFile("f", file);
            system.setProcessors(4);
            system.failNth(fwsealcode::testing::Op::Read, nth, 5);
            const int status = fwsealcode::checker::runChecker(system, kDetectArgs);
            EXPECT_EQ(status, 2) << nth;
            EXPECT_EQ(system.standardOutput(), "") << nth;
            EXPECT_EQ(system.standardError(), "fwsealcheck: read f: error 5\n") << nth;
        }
    }
}

TEST(CheckerDetect, LargeFileCandidatesInPartsOrTogether) {
    // Files of exactly 16 MiB, the least searched in parts: short blocks
    // (each candidate checked over the whole file in parts), the image whole
    // and one block holding it (found at the end, checked together from
    // behind their first words).
    const std::vector<std::string> args = {"fwsealcheck", "--detect", "f"};
    const std::size_t size = 16 * 1024 * 1024;
    struct SizedRow {
        std::size_t block;
        const char* kind;
        bool big;
        std::string sealed;
    };
    const std::vector<SizedRow> rows = {
        {4096, "crc32", false, "f: -t crc32 -e little -s 4096"},
        {0, "crc32", true, "f: -t crc32 -e big -s 0"},
        {size, "sum32", false, "f: -t sum32 -e little -s 16777208..2147483647"},
    };
    for (const SizedRow& row : rows) {
        // The image that makes a file of 16 MiB with these blocks.
        const std::size_t words = row.block == 0 ? 1 : 2;
        std::size_t n = size - 4 * words;
        if (row.block == 4096) {
            n = size - 4 - 4 * ((size - 4) / 4100 + 1);
        }
        const Bytes file = modelUpgradeFile(randomBytes(n, 41), row.block, row.kind, row.big);
        ASSERT_EQ(file.size(), size) << row.sealed;
        const Detected one = detect(file);
        EXPECT_EQ(one.lines.count(row.sealed), 1U) << shown(one.lines);
        for (const std::size_t processors : {2U, 4U}) {
            FaultSystem system;
            system.addFile("f", file);
            system.setProcessors(processors);
            EXPECT_EQ(fwsealcode::checker::runChecker(system, args), 0) << row.sealed;
            const std::multiset<std::string> lines = outputLines(system);
            EXPECT_EQ(lines, one.lines) << row.sealed << ", " << processors << " processors";
        }
        // Shorter by the time the second part opens it: it changed while read.
        FaultSystem shrunk;
        shrunk.addFile("f", file);
        shrunk.setProcessors(2);
        shrunk.replaceOnOpen("f", 2, Bytes(file.begin(), file.end() - 1000));
        EXPECT_EQ(fwsealcode::checker::runChecker(shrunk, args), 2) << row.sealed;
        EXPECT_EQ(shrunk.standardError(),
                  "fwsealcheck: read f: the file changed while it was read\n")
            << row.sealed;
        // Longer by then: no layout holds for the bytes there now.
        FaultSystem grown;
        grown.addFile("f", file);
        grown.setProcessors(2);
        grown.replaceOnOpen("f", 2, file + Bytes(3, 0));
        EXPECT_EQ(fwsealcode::checker::runChecker(grown, args), 1) << row.sealed;
        EXPECT_EQ(grown.standardOutput(), "f: BAD no kind, byte order and block size verify it\n")
            << row.sealed;
    }
}

// Lines of --detect of `file` named "f" with `processors` processors.
std::multiset<std::string> detectedWith(const Bytes& file, std::size_t processors) {
    FaultSystem system;
    system.addFile("f", file);
    system.setProcessors(processors);
    const std::vector<std::string> argv = {"fwsealcheck", "--detect", "f"};
    (void)fwsealcode::checker::runChecker(system, argv);
    return outputLines(system);
}

TEST(CheckerDetect, InPartsCandidatesGoAlongScansAndFromMarks) {
    // Files a little over 16 MiB, searched in two to four parts. Short
    // blocks (found in the first piece) are checked along the scans'
    // readings, one pass per part from the first block start in it; a few
    // long blocks are checked from the marks the scans leave, a short read
    // per block. A fault anywhere must fail the candidate as one reading
    // fails it (and as the model says): in a block in the middle of a
    // later part, in the block across a part's start, in a block word
    // alone (which leaves the image and the trailing word good), in the
    // last block's word, in the trailing word.
    const std::size_t size = 16 * 1024 * 1024 + 5000;
    struct SizedRow {
        std::size_t block;
        const char* kind;
        bool big;
    };
    const std::vector<SizedRow> rows = {
        {4096, "crc32", true},
        {1000, "sum32", false},
        {1024 * 1024 + 3, "sum32", false},
        {1024 * 1024 + 3, "crc32", true},
        {6 * 1024 * 1024, "crc32", false},
    };
    for (const SizedRow& row : rows) {
        const Bytes image = randomBytes(size - 4 - 4 * (size / row.block), 51);
        const Bytes good = modelUpgradeFile(image, row.block, row.kind, row.big);
        const std::size_t period = row.block + 4;
        const std::size_t blocks = (image.size() + row.block - 1) / row.block;
        const std::size_t lastWord = good.size() - 8;
        const std::string sealed = std::string("f: -t ") + row.kind +
                                   (row.big ? " -e big -s " : " -e little -s ") +
                                   std::to_string(row.block);
        // Offsets to change: none, then the places above (for three parts,
        // cut near thirds; a block word of a block in the middle).
        const std::size_t third = good.size() / 3 / 65536 * 65536;
        const std::vector<std::size_t> faults = {
            good.size(),
            good.size() * 5 / 6,
            third + 1,
            2 * third - 2,
            (blocks / 2) * period + row.block + 1,
            lastWord + 2,
            good.size() - 1,
        };
        for (const std::size_t at : faults) {
            Bytes file = good;
            if (at < file.size()) {
                file[at] ^= 0x21U;
            }
            const bool verifies = sealsAs(file, row.block, row.kind, row.big);
            ASSERT_EQ(verifies, at == good.size()) << sealed << " byte " << at;
            const std::multiset<std::string> one = detectedWith(file, 1);
            EXPECT_EQ(one.count(sealed), verifies ? 1U : 0U) << sealed << " byte " << at;
            for (const std::size_t processors : {2U, 3U, 4U}) {
                EXPECT_EQ(detectedWith(file, processors), one)
                    << sealed << " byte " << at << ", " << processors << " processors"
                    << shown(one);
            }
        }
    }
}

TEST(CheckerDetect, ScanMarksStayFewWhateverTheFileLength) {
    // A scan leaves a mark (16 bytes) every markStep bytes, and each part
    // one at its start: for any length, a few thousand marks and a read
    // buffer at least between two, not a mark for every 64 KiB piece of a
    // file of many GiB (16 MiB of them for 64 GiB).
    using fwsealcode::checker::kBufferSize;
    using fwsealcode::checker::kMostMarks;
    using fwsealcode::checker::kMostParts;
    using fwsealcode::checker::markStep;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    for (const std::uint64_t length :
         {std::uint64_t{16} << 20, std::uint64_t{16} << 20 | 5000, kGiB / 2 + 1, kGiB * 3,
          kGiB * 64, kGiB * 64 + 8191, kGiB * 1024 * 16}) {
        const std::uint64_t step = markStep(length);
        const std::uint64_t marks = (length + step - 1) / step + kMostParts;
        EXPECT_GE(step, kBufferSize) << length;
        EXPECT_LE(marks, kMostMarks + kMostParts + 1) << length;
        EXPECT_LE(marks * 16, 130U * 1024U) << length;
    }
}

// --detect in parts starts its readings beside its own thread through the
// System, wherever the System runs them: once waited for, at once, on
// threads of their own, or nowhere (no thread to be had: the search runs
// them itself).
class CheckerDetectBeside : public ::testing::TestWithParam<BesideRun> {};

TEST_P(CheckerDetectBeside, FindsSameAllWaitedFor) {
    // Files past 16 MiB searched in four parts. Short blocks are found in
    // the first piece and checked along the scans; blocks of 100000 bytes
    // are found further on and, being many, checked over the whole file in
    // parts again. Each file good, with a block word changed three quarters
    // in (in the last part), and cut by 1000 bytes.
    const std::size_t parts = 4;
    struct SizedRow {
        std::size_t block;
        const char* kind;
        bool big;
        bool checkedInParts;  // the candidate is checked over the whole file again
    };
    const std::vector<SizedRow> rows = {
        {4096, "crc32", false, false},
        {100000, "sum32", true, true},
    };
    for (const SizedRow& row : rows) {
        const Bytes good = modelUpgradeFile(randomBytes(16 * 1024 * 1024 + 1001, 61), row.block,
                                            row.kind, row.big);
        const std::size_t period = row.block + 4;
        const std::size_t wordAt = good.size() / 4 * 3 / period * period + row.block + 1;
        Bytes badWord = good;
        badWord[wordAt] ^= 0x10U;
        const std::string sealed = std::string("f: -t ") + row.kind +
                                   (row.big ? " -e big -s " : " -e little -s ") +
                                   std::to_string(row.block);
        struct FileRow {
            std::string what;
            Bytes file;
            bool verifies;
        };
        const std::vector<FileRow> files = {
            {sealed + ", good", good, true},
            {sealed + ", a block word in the last part", badWord, false},
            {sealed + ", cut by 1000 bytes", Bytes(good.begin(), good.end() - 1000), false},
        };
        for (const FileRow& f : files) {
            const Detected one = detect(f.file);
            ASSERT_EQ(one.lines.count(sealed), f.verifies ? 1U : 0U) << f.what << shown(one.lines);

            FaultSystem system;
            system.addFile("f", f.file);
            system.setProcessors(parts);
            system.runBeside(GetParam());
            const std::vector<std::string> argv = {"fwsealcheck", "--detect", "f"};
            const int status = fwsealcode::checker::runChecker(system, argv);
            const std::multiset<std::string> lines = outputLines(system);
            EXPECT_EQ(lines, one.lines) << f.what << shown(lines);
            EXPECT_EQ(status, one.status) << f.what;
            EXPECT_EQ(system.standardError(), one.err) << f.what;
            EXPECT_EQ(one.opens, 1U) << f.what;
            const std::size_t started = system.countOf(Event::Kind::StartBeside);
            const std::size_t waited = system.countOf(Event::Kind::WaitBeside);
            // The work started beside the first part's: in the first pass
            // the later parts' readings (1), within them the sums and then
            // the scans of parts 2 to 4 beside part 1's (2 x 2); for a
            // candidate checked in parts, its parts after the first (3),
            // each through a handle opened for it.
            const std::size_t again = row.checkedInParts ? parts - 1 : 0;
            EXPECT_EQ(started, 1 + 2 * (parts - 2) + again) << f.what;
            EXPECT_EQ(system.countOf(Event::Kind::OpenForReading), parts + again) << f.what;
            EXPECT_EQ(waited, GetParam() == BesideRun::Refused ? 0 : started) << f.what;
            if (waited > 0) {
                EXPECT_GT(system.firstIndexOf(Event::Kind::StandardOutput),
                          system.lastIndexOf(Event::Kind::WaitBeside))
                    << f.what;
            }
            EXPECT_EQ(system.openHandles(), std::vector<fwsealcode::platform::FileId>{}) << f.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Run, CheckerDetectBeside,
                         ::testing::Values(BesideRun::AtWait, BesideRun::AtStart,
                                           BesideRun::OnThread, BesideRun::Refused),
                         [](const ::testing::TestParamInfo<BesideRun>& param) {
                             return std::string(fwsealcode::testing::besideRunName(param.param));
                         });

// The candidates behind detect's lines: a block size below the image's
// length is a candidate of its own (its first word stands at its own
// offset), the sizes at or above it are one, and so is the image whole.
std::size_t candidatesOf(const std::multiset<std::string>& lines) {
    std::size_t count = 0;
    for (const std::string& line : lines) {
        const std::string sizes = line.substr(line.rfind(' ') + 1);
        const std::size_t dots = sizes.find("..");
        if (dots == std::string::npos || sizes.substr(dots + 2) == std::to_string(kLargest)) {
            count += 1;
        } else {
            count += std::stoul(sizes.substr(dots + 2)) - std::stoul(sizes.substr(0, dots)) + 1;
        }
    }
    return count;
}

TEST(CheckerDetect, ManyCandidatesGoInBoundedBatches) {
    // Nearly every offset of a zero file passes the first-block test under
    // sum32, in both orders: more candidates than one batch holds. Each of
    // them verifies, so the fast passes beside the first reading stay busy to
    // its end, and the others go to the library, a batch per further reading.
    const Bytes zeros(1500, 0);
    FaultSystem system;
    system.addFile("f", zeros);
    const std::vector<std::string> argv = {"fwsealcheck", "--detect", "f"};
    EXPECT_EQ(fwsealcode::checker::runChecker(system, argv), 0);
    const std::multiset<std::string> lines = outputLines(system);
    EXPECT_EQ(lines, slowSearch(zeros)) << shown(lines);

    // The readings in the order they were opened: the bytes each delivered,
    // and whether it moved away from reading on from the start.
    struct Reading {
        fwsealcode::platform::FileId file;
        std::size_t delivered = 0;
        bool sought = false;
    };
    std::vector<Reading> readings;
    for (const fwsealcode::testing::Event& event : system.events()) {
        using Kind = fwsealcode::testing::Event::Kind;
        if (event.kind == Kind::OpenForReading) {
            readings.push_back({event.file});
            continue;
        }
        for (Reading& reading : readings) {
            if (reading.file == event.file && event.kind == Kind::Read) {
                reading.delivered += event.delivered;
            }
            if (reading.file == event.file && event.kind == Kind::Seek) {
                reading.sought = true;
            }
        }
    }
    const std::size_t candidates = candidatesOf(lines);
    ASSERT_GT(candidates, kFastChecks + 2 * kCandidateBatch) << "a file for three batches";
    ASSERT_GE(readings.size(), 2U);
    const std::size_t batches = readings.size() - 1;
    // No batch holds more than kCandidateBatch of the candidates left after
    // the fast passes, and the batches are full ones: one reading for every
    // kCandidateBatch candidates, not one for every few.
    const auto readingsFor = [](std::size_t count) {
        return (count + kCandidateBatch - 1) / kCandidateBatch;
    };
    EXPECT_GE(batches, readingsFor(candidates - kFastChecks)) << candidates << " candidates";
    EXPECT_LE(batches, readingsFor(candidates)) << candidates << " candidates";
    // Every batch reads the whole file from its start, once.
    for (std::size_t i = 1; i < readings.size(); ++i) {
        EXPECT_EQ(readings[i].delivered, zeros.size()) << "batch " << i;
        EXPECT_FALSE(readings[i].sought) << "batch " << i;
    }
}

TEST(CheckerDetect, TheFirstPassIsTheSameInAnyPieces) {
    // Words and their prefixes split across pieces in every way: the same
    // candidates, in the same order.
    // A file sealed from zero bytes and then others, where every offset
    // among the zeros matches under sum32, the block size it was sealed
    // with counted once its first word behind the zeros holds; then a
    // sealed file.
    const Bytes file = modelUpgradeFile(Bytes(700, 0) + randomBytes(300, 8), 5, "sum32", true) +
                       modelUpgradeFile(randomBytes(2000, 9), 100, "crc32", true);
    const auto scanIn = [&](std::size_t piece) {
        std::vector<std::string> found;
        fwsealcode::checker::PrefixScan scan(file.size());
        for (std::size_t at = 0; at < file.size(); at += piece) {
            const std::size_t n = std::min(piece, file.size() - at);
            scan.feed(std::span<const std::uint8_t>(file).subspan(at, n),
                      [&](const fwsealcode::checker::Candidate& c) {
                          found.push_back(fwsealcode::checker::optionsText(
                              {c.layout.kind, c.layout.byteOrder, c.layout.blockSize, c.blockTo}));
                      });
        }
        return found;
    };
    const std::vector<std::string> whole = scanIn(file.size());
    EXPECT_NE(std::find(whole.begin(), whole.end(), "-t sum32 -e big -s 5"), whole.end());
    for (const std::size_t piece :
         std::vector<std::size_t>{1, 2, 3, 5, 7, 255, 256, 257, 1000, 1026, 1027, 1028, 1500}) {
        EXPECT_EQ(scanIn(piece), whole) << "pieces of " << piece;
    }
}

TEST(CheckerDetect, StretchesOfOnePieceGiveWhatOneChainGives) {
    // A piece of the first pass is cut into stretches of (count - 3) / kChains
    // offsets. Files of four blocks of B bytes whose length puts a stretch
    // boundary a few bytes either side of the first word at offset B (the
    // word straddling it, starting on it or ending at it), fed whole against
    // byte by byte (one chain).
    using fwsealcode::checker::Candidate;
    using fwsealcode::checker::PrefixScan;
    static_assert(PrefixScan::kChains == 4);
    const auto scan = [](const Bytes& file, std::size_t piece) {
        std::vector<std::string> found;
        PrefixScan prefix(file.size());
        for (std::size_t at = 0; at < file.size(); at += piece) {
            prefix.feed(
                std::span<const std::uint8_t>(file).subspan(at, std::min(piece, file.size() - at)),
                [&](const Candidate& c) {
                    found.push_back(fwsealcode::checker::optionsText(
                        {c.layout.kind, c.layout.byteOrder, c.layout.blockSize, c.blockTo}));
                });
        }
        return found;
    };
    for (const std::size_t block : {300U, 301U}) {
        for (int shift = -4; shift <= 1; ++shift) {
            // n + 20 bytes in all: stretches of block + shift offsets.
            const auto n = static_cast<std::size_t>(4 * static_cast<int>(block) + 4 * shift - 17);
            for (const char* kind : {"sum32", "crc32"}) {
                const bool big = shift % 2 == 0;
                const Bytes file = modelUpgradeFile(
                    randomBytes(n, static_cast<std::uint32_t>(block + n)), block, kind, big);
                ASSERT_EQ((file.size() - 3) / PrefixScan::kChains,
                          static_cast<std::size_t>(static_cast<int>(block) + shift));
                const std::vector<std::string> whole = scan(file, file.size());
                const std::string sealed = std::string("-t ") + kind +
                                           (big ? " -e big -s " : " -e little -s ") +
                                           std::to_string(block);
                EXPECT_NE(std::find(whole.begin(), whole.end(), sealed), whole.end())
                    << sealed << " shift " << shift;
                EXPECT_EQ(whole, scan(file, 1)) << sealed << " shift " << shift;
                // Pieces around the size where the stretches begin.
                for (const std::size_t piece :
                     {PrefixScan::kChainsFrom + 2, PrefixScan::kChainsFrom + 3,
                      PrefixScan::kChainsFrom + 4}) {
                    EXPECT_EQ(scan(file, piece), whole) << sealed << " pieces of " << piece;
                }
            }
        }
    }
    // Through the whole tool as well, against the slow search.
    const Bytes file = modelUpgradeFile(randomBytes(4 * 300 - 17, 5), 300, "crc32", false);
    const Detected found = detect(file);
    EXPECT_EQ(found.lines, slowSearch(file)) << shown(found.lines);
}

TEST(CheckerDetect, ZeroBytesAreRefusedNotSearchedForHours) {
    // Every offset of zero bytes is a sum32 candidate, each a reading of the
    // whole file: hours for these sizes if all were checked. Refused at
    // once, with status 2; a sealed file of a zero image likewise.
    const Bytes zeros(8 * 1024 * 1024, 0);
    const Bytes sealed = modelUpgradeFile(Bytes(4 * 1024 * 1024, 0), 4096, "sum32", false);
    for (const Bytes* file : {&zeros, &sealed}) {
        const Detected found = detect(*file);
        EXPECT_EQ(found.lines,
                  std::multiset<std::string>{"f: BAD verifies in too many ways to list them all; "
                                             "check it with -t, -e and -s"})
            << shown(found.lines);
        EXPECT_EQ(found.status, 2);
        EXPECT_EQ(found.err, "");
    }
}

// --detect of `file` named "f" on `processors`, and the bytes its reads
// delivered.
std::pair<Detected, std::size_t> detectOn(const Bytes& file, std::size_t processors) {
    FaultSystem system;
    system.addFile("f", file);
    system.setProcessors(processors);
    const std::vector<std::string> argv = {"fwsealcheck", "--detect", "f"};
    Detected found{fwsealcode::checker::runChecker(system, argv), {}, system.standardError(), 0};
    found.lines = outputLines(system);
    found.out = system.standardOutput();
    std::size_t read = 0;
    for (const fwsealcode::testing::Event& event : system.events()) {
        read += event.kind == fwsealcode::testing::Event::Kind::Read ? event.delivered : 0U;
    }
    return {found, read};
}

const std::multiset<std::string> kRefused = {
    "f: BAD verifies in too many ways to list them all; check it with -t, -e and -s"};

TEST(CheckerDetect, LargeFileOfZerosRefusedAfterOneReading) {
    // Only its last byte tells it from a file that verifies in no way: it
    // is read once, in parts the parts but the last once more for their
    // sums, and refused without a reading for any of its candidates.
    const Bytes zeros(32 * 1024 * 1024, 0);
    for (const std::size_t processors : {1U, 2U, 3U, 4U}) {
        const auto [found, read] = detectOn(zeros, processors);
        EXPECT_EQ(found.lines, kRefused) << processors << " processors" << shown(found.lines);
        EXPECT_EQ(found.status, 2);
        EXPECT_EQ(found.err, "");
        EXPECT_GE(read, zeros.size()) << processors << " processors";
        EXPECT_LE(read, processors == 1 ? zeros.size() : 2 * zeros.size())
            << processors << " processors";
    }
}

TEST(CheckerDetect, LeadingZeroBytesAnsweredAsTheModelAnswers) {
    // Every offset among leading zero bytes passes the first-block test
    // under sum32, in both orders, and so does every later block there;
    // only the first word behind the zeros tells those block sizes apart.
    // Files where they are far more than the bound allows, found in one
    // way (a block size among them or not), in none, or in many (a zero
    // image and then a few bytes under sum32, whose every block size with
    // the last block holding those bytes verifies: too many exactly when
    // they pass the bound), against the model's search, on one processor
    // and on four.
    const auto sealedAfterZeros = [](std::size_t zeros, const Bytes& rest, std::size_t block,
                                     const char* kind, bool big) {
        return modelUpgradeFile(Bytes(zeros, 0) + rest, block, kind, big);
    };
    const std::string tail = "tail-bytes-here";
    struct ZeroRow {
        std::string what;
        Bytes file;
        std::vector<std::string> mustFind;  // what the file was sealed with
    };
    const std::vector<ZeroRow> rows = {
        {"16384 zero bytes, crc32 big whole",
         sealedAfterZeros(16384, randomBytes(1000000, 61), 0, "crc32", true),
         {"f: -t crc32 -e big -s 0"}},
        {"256 zero bytes, crc32 big 1024",
         sealedAfterZeros(256, randomBytes(30000000, 62), 1024, "crc32", true),
         {"f: -t crc32 -e big -s 1024"}},
        {"524288 zero bytes and a tail", Bytes(524288, 0) + Bytes(tail.begin(), tail.end()), {}},
        {"1000 zero bytes, sum32 little 100",
         sealedAfterZeros(1000, randomBytes(5000, 63), 100, "sum32", false),
         {"f: -t sum32 -e little -s 100"}},
        // The last block is the 100 other bytes: 100 is the least block
        // size whose last block holds them.
        {"20000 zero bytes and 100 others, sum32 little 100",
         sealedAfterZeros(20000, randomBytes(100, 64), 100, "sum32", false),
         {"f: -t sum32 -e little -s 100"}},
        {"20000 zero bytes and 100 others, sum32 little 4096",
         sealedAfterZeros(20000, randomBytes(100, 64), 4096, "sum32", false),
         {}},
        // One block holding the image: every block size whose last block
        // holds the 100 bytes verifies, more than the bound allows.
        {"200000 zero bytes and 100 others, sum32 big in one block",
         sealedAfterZeros(200000, randomBytes(100, 70), 300000, "sum32", true),
         {"f: -t sum32 -e big -s 200100..2147483647"}},
        // The CRC-32 of 9,008,500 zero bytes is 4e000000: its word, in
        // little-endian order, begins with three zero bytes, so the run
        // ends three bytes into the first word.
        {"9008500 zero bytes, crc32 little whole",
         sealedAfterZeros(9008500, {}, 0, "crc32", false),
         {"f: -t crc32 -e little -s 0"}},
        // Past the first piece: the block size counts in a later one.
        {"100000 zero bytes, sum32 little 1000",
         sealedAfterZeros(100000, randomBytes(5000, 69), 1000, "sum32", false),
         {"f: -t sum32 -e little -s 1000"}},
        {"100000 zero bytes, sum32 big 4096, in parts",
         sealedAfterZeros(100000, randomBytes(17000000, 65), 4096, "sum32", true),
         {"f: -t sum32 -e big -s 4096"}},
    };
    for (const ZeroRow& row : rows) {
        const std::multiset<std::string> expected = quickSlowSearch(row.file);
        for (const std::string& line : row.mustFind) {
            EXPECT_EQ(expected.count(line), 1U) << row.what << ": " << line << shown(expected);
        }
        // More ways than the bound allows: refused, exactly then.
        const bool tooMany =
            candidatesOf(expected) > fwsealcode::checker::kDetectWork / row.file.size();
        const std::multiset<std::string> answer =
            tooMany ? kRefused
                    : expected.empty()
                          ? std::multiset<std::string>{"f: BAD no kind, byte order and block size "
                                                       "verify it"}
                          : expected;
        for (const std::size_t processors : {1U, 4U}) {
            const Detected found = detectOn(row.file, processors).first;
            EXPECT_EQ(found.lines, answer)
                << row.what << ", " << processors << " processors\ndetect:" << shown(found.lines)
                << "\nmodel:" << shown(expected);
            EXPECT_EQ(found.status, tooMany ? 2 : expected.empty() ? 1 : 0) << row.what;
            EXPECT_EQ(found.err, "") << row.what;
            // As the scan finds them, by offset: for each kind and order
            // the block sizes rising, those found behind the zeros among
            // the others (the image whole, at the end, apart).
            std::map<std::string, std::uint64_t> last;
            std::istringstream lines(found.out);
            for (std::string line; std::getline(lines, line);) {
                const std::size_t size = line.rfind(" -s ");
                if (size != std::string::npos && !line.ends_with(" -s 0")) {
                    const std::uint64_t from = std::stoull(line.substr(size + 4));
                    const auto [at, fresh] = last.try_emplace(line.substr(0, size), from);
                    EXPECT_TRUE(fresh || at->second < from) << row.what << ":\n" << found.out;
                    at->second = from;
                }
            }
        }
    }
    // The model's quick search is the slow search, on files small enough
    // for that one.
    for (const Bytes& file :
         {sealedAfterZeros(300, randomBytes(200, 66), 10, "sum32", false), Bytes(200, 0),
          sealedAfterZeros(64, randomBytes(100, 67), 7, "crc32", true),
          Bytes(60, 0) + modelUpgradeFile(randomBytes(50, 68), 0, "sum32", true),
          modelUpgradeFile({}, 0, "crc32", false), modelUpgradeFile({5}, 2, "sum32", false)}) {
        EXPECT_EQ(quickSlowSearch(file), slowSearch(file)) << shown(slowSearch(file));
    }
}

TEST(CheckerDetect, AZeroFileGetsAnAnswerUpToTheBoundOnWays) {
    // A file of zero bytes verifies under sum32 with every block size its
    // length allows, in both orders: its ways, counted as candidates are
    // (a block size below the image's length each, the sizes at or above
    // it one, the image whole one), against the bound of 64 or 2^33 / L,
    // whichever is larger. Of 65,551, 65,552 and 65,553 bytes, the middle
    // one is listed (its ways exactly fill the bound) and the others are
    // too many.
    std::vector<bool> refused;
    for (const std::size_t size : {65551U, 65552U, 65553U}) {
        const Bytes zeros(size, 0);
        const std::multiset<std::string> ways = quickSlowSearch(zeros);
        const std::uint64_t most = std::max<std::uint64_t>(64, (std::uint64_t{1} << 33) / size);
        const bool tooMany = candidatesOf(ways) > most;
        refused.push_back(tooMany);
        const Detected found = detect(zeros);
        EXPECT_EQ(found.lines, tooMany ? kRefused : ways)
            << size << " bytes, " << candidatesOf(ways) << " ways, " << most << " allowed";
        EXPECT_EQ(found.status, tooMany ? 2 : 0) << size;
    }
    EXPECT_EQ(refused, (std::vector<bool>{true, false, true}));
}

TEST(CheckerDetect, ZerosCrcZeroOnlyAtMultiplesOf2Pow32Minus1) {
    // The search finds no CRC-32 candidate among leading zero bytes but at
    // those lengths: the register, from all ones, comes back to all ones
    // after 2^32 - 1 zero bytes and after no length that divides it.
    using fwsealcode::checksum::CrcShift;
    const std::uint64_t period = 0xFFFFFFFFU;
    EXPECT_EQ(CrcShift(period)(0xFFFFFFFFU), 0xFFFFFFFFU);
    for (const std::uint64_t prime : {3U, 5U, 17U, 257U, 65537U}) {
        ASSERT_EQ(period % prime, 0U);
        EXPECT_NE(CrcShift(period / prime)(0xFFFFFFFFU), 0xFFFFFFFFU) << prime;
    }
}

TEST(CheckerDetect, TheBoundCountsTheCandidatesOfEveryPart) {
    // A file of 16 MiB allows 512 candidates. Sum32 words planted in the
    // first and the third quarter (two of four parts), each quarter within
    // the bound: the file is refused when both together pass it, searched
    // when they do not, on one processor and on four alike.
    const std::size_t size = 16 * 1024 * 1024;
    const std::uint64_t most = fwsealcode::checker::kDetectWork / size;
    for (const std::size_t planted : {300U, 200U}) {
        Bytes file = randomBytes(size, 51);
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < planted; ++i) {
            offsets.push_back(1000003 + i * 4099);
            offsets.push_back(9000011 + i * 4099);
        }
        std::sort(offsets.begin(), offsets.end());
        std::uint32_t sum = 0;
        std::size_t at = 0;
        for (const std::size_t offset : offsets) {
            for (; at < offset; ++at) {
                sum += file[at];
            }
            for (std::size_t b = 0; b < 4; ++b) {
                file[offset + b] = static_cast<std::uint8_t>(sum >> (8 * b));
            }
        }
        std::uint64_t candidates = 0;
        fwsealcode::checker::PrefixScan scan(size);
        scan.feed(file, [&](const fwsealcode::checker::Candidate&) { ++candidates; });
        // Each quarter within the bound; together past it, or not.
        ASSERT_GE(candidates, 2 * planted);
        ASSERT_LE(candidates, 2 * planted + 4);
        ASSERT_LT(planted, most);
        const bool tooMany = candidates > most;
        ASSERT_EQ(tooMany, planted == 300U) << candidates;
        for (const std::size_t processors : {1U, 4U}) {
            const Detected found = detectOn(file, processors).first;
            EXPECT_EQ(found.lines,
                      tooMany
                          ? kRefused
                          : std::multiset<
                                std::string>{"f: BAD no kind, byte order and block size verify it"})
                << planted << " planted, " << processors << " processors" << shown(found.lines);
            EXPECT_EQ(found.status, tooMany ? 2 : 1);
        }
    }
}

TEST(CheckerDetect, WhatIsNoRegularFileIsRefusedUnread) {
    // A device or a FIFO has no length that fixes its layouts and may never
    // end: refused at its open like an unreadable file, with status 2, its
    // bytes unread (here those of a file that verifies), the next file
    // still searched.
    using fwsealcode::platform::FileType;
    const Bytes sealed = modelUpgradeFile(randomBytes(300, 13), 64, "crc32", true);
    for (const FileType type : {FileType::Other, FileType::Directory}) {
        FaultSystem system;
        system.addFile("dev", sealed);
        system.setType("dev", type);
        system.addFile("f", sealed);
        const std::vector<std::string> argv = {"fwsealcheck", "--detect", "dev", "f"};
        EXPECT_EQ(fwsealcode::checker::runChecker(system, argv), 2);
        EXPECT_EQ(system.standardError(), "fwsealcheck: open dev: not a regular file\n");
        EXPECT_EQ(system.standardOutput(), "f: -t crc32 -e big -s 64\n");
        const fwsealcode::platform::FileId dev = system.handleOf("dev");
        for (const fwsealcode::testing::Event& event : system.events()) {
            EXPECT_FALSE(event.kind == fwsealcode::testing::Event::Kind::Read && event.file == dev)
                << system.describe();
        }
    }
}

TEST(CheckerDetect, RangesMergeByKindAndOrder) {
    using fwsealcode::checker::Detection;
    using fwsealcode::checker::RangeMerger;
    using fwsealcode::checksum::Kind;
    constexpr auto kLittle = fwsealcode::format::ByteOrder::Little;
    constexpr auto kBig = fwsealcode::format::ByteOrder::Big;
    std::vector<Detection> out;
    RangeMerger merger([&](const Detection& d) { out.push_back(d); });
    merger.add({Kind::Sum32, kLittle, 0, 0});
    merger.add({Kind::Sum32, kLittle, 1, 1});
    merger.add({Kind::Sum32, kBig, 2, 2});
    merger.add({Kind::Sum32, kLittle, 2, 2});
    merger.add({Kind::Sum32, kLittle, 4, 4});
    merger.add({Kind::Sum32, kLittle, 5, 2147483647});
    merger.finish();
    const std::vector<Detection> expected = {
        {Kind::Sum32, kLittle, 0, 0},  // the image whole stays apart
        {Kind::Sum32, kLittle, 1, 2},
        {Kind::Sum32, kLittle, 4, 2147483647},
        {Kind::Sum32, kBig, 2, 2},
    };
    std::multiset<std::string> got;
    std::multiset<std::string> want;
    for (const Detection& d : out) {
        got.insert(fwsealcode::checker::optionsText(d));
    }
    for (const Detection& d : expected) {
        want.insert(fwsealcode::checker::optionsText(d));
    }
    EXPECT_EQ(got, want);
}

}  // namespace
