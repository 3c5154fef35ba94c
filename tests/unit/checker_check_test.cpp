// SPDX-License-Identifier: MIT
// fwsealcheck's check of upgrade files, run through the whole tool on a file
// system in memory: the one-line report of every kind of fault, the exit
// status, and what --extract leaves behind. The files come from the tests'
// own upgrade-file model.
#include "fwsealcheck/verify/check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fwsealcheck/cli/front_end.hpp"
#include "support/fault_system.hpp"
#include "support/upgrade_model.hpp"

namespace {

using fwsealcode::checker::runChecker;
using fwsealcode::testing::BesideRun;
using fwsealcode::testing::Bytes;
using fwsealcode::testing::Event;
using fwsealcode::testing::FaultSystem;
using fwsealcode::testing::modelTag;
using fwsealcode::testing::modelUpgradeFile;
using fwsealcode::testing::Op;

const Bytes kTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// kTen sealed with -t sum32 -e big -s 4:
// 01020304 0000000A 05060708 0000001A 090A 00000013 00000037
const Bytes kTenSum32Big4 = modelUpgradeFile(kTen, 4, "sum32", true);

Bytes with(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

Bytes cut(const Bytes& bytes, std::size_t drop) {
    return Bytes(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(drop));
}

std::string hex8(std::uint32_t value) {
    std::string text;
    for (int shift = 28; shift >= 0; shift -= 4) {
        text += "0123456789abcdef"[(value >> shift) & 15U];
    }
    return text;
}

std::size_t opens(const FaultSystem& system) {
    std::size_t count = 0;
    for (const fwsealcode::testing::Event& event : system.events()) {
        count += event.kind == fwsealcode::testing::Event::Kind::OpenForReading ? 1U : 0U;
    }
    return count;
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(FaultSystem& system, std::vector<std::string> args) {
    args.insert(args.begin(), "fwsealcheck");
    const int status = runChecker(system, args);
    return {status, system.standardOutput(), system.standardError()};
}

// What --detect says of `file` named `name`, in the form of the hint after
// a failed check: "NAME: verifies with OPTIONS" for each way, or the reason
// without "BAD " for none.
std::string hintOf(const std::string& name, const Bytes& file) {
    FaultSystem system;
    system.addFile(name, file);
    const Outcome detected = run(system, {"--detect", name});
    std::string hint;
    std::size_t from = 0;
    while (from < detected.out.size()) {
        const std::size_t end = detected.out.find('\n', from) + 1;
        std::string line = detected.out.substr(from, end - from);
        from = end;
        const std::string lead = name + ": ";
        line.erase(0, lead.size());
        hint += lead + (line.starts_with("BAD ") ? line.substr(4) : "verifies with " + line);
    }
    return hint;
}

struct ReportRow {
    std::string what;
    std::string name;
    Bytes file;
    std::vector<std::string> args;
    std::string line;  // what the report says after "NAME: "
};

TEST(CheckerReport, OneLinePerFault) {
    const Bytes crcWhole = modelUpgradeFile(kTen, 0, "crc32", false);
    const std::string crcName = "fw.bin.crc32[" + modelTag(crcWhole) + "]";
    const std::vector<std::string> big4 = {"-e", "big", "-s", "4"};
    const std::vector<ReportRow> rows = {
        {"good file", "fw.upg", kTenSum32Big4, big4, "ok"},
        {"bad block word", "fw.upg", with(kTenSum32Big4, 7, 0x0B), big4,
         "BAD block 0 at image offset 0: word at file offset 4 is 0000000b, computed 0000000a"},
        {"bad block byte", "fw.upg", with(kTenSum32Big4, 8, 0x06), big4,
         "BAD block 1 at image offset 4: word at file offset 12 is 0000001a, computed 0000001b"},
        {"bad trailing word", "fw.upg", with(kTenSum32Big4, 25, 0x38), big4,
         "BAD trailing word at file offset 22 is 00000038, computed 00000037"},
        {"length no image gives", "fw.upg", cut(kTenSum32Big4, 2), big4,
         "BAD length 24: no image gives a file of this length in blocks of 4 bytes"},
        {"shorter than a word",
         "fw.upg",
         Bytes{1, 2, 3},
         {},
         "BAD length 3: shorter than the trailing word"},
        // One byte less is a length that blocks of 4 give, for a 9-byte image.
        {"truncated", "fw.upg", cut(kTenSum32Big4, 1), big4,
         "BAD block 2 at image offset 8: word at file offset 17 is 0a000000, computed 00000009"},
        {"checked whole, sealed in blocks",
         "fw.upg",
         kTenSum32Big4,
         {"-e", "big"},
         "BAD trailing word at file offset 22 is 00000037, computed 0000006e"},
        {"name tag mismatch", "fw.bin.sum32[00000038]", kTenSum32Big4, big4,
         "BAD name tag 00000038, trailing word 00000037"},
        {"name tag of the other order", "fw.bin.sum32[37000000]", kTenSum32Big4, big4,
         "BAD name tag 37000000, trailing word 00000037"},
        {"kind mismatch in name",
         "fw.bin.crc32[00000037]",
         kTenSum32Big4,
         {"-t", "sum32", "-e", "big", "-s", "4"},
         "BAD name is stamped crc32, checked as sum32"},
        {"good stamped name", "fw.bin.sum32[00000037]", kTenSum32Big4, big4, "ok"},
        // A letter past f is no tag digit: a plain name, nothing to compare.
        {"not stamped: a tag letter past f", "fw.bin.sum32[0000003g]", kTenSum32Big4, big4, "ok"},
        {"not stamped, and -t other than its kind",
         "fw.bin.crc32[zzzzzzzz]",
         kTenSum32Big4,
         {"-t", "sum32", "-e", "big", "-s", "4"},
         "ok"},
        {"kind from the stamped name", crcName, crcWhole, {}, "ok"},
        {"no stamp: sum32 by default",
         "fw.upg",
         crcWhole,
         {},
         "BAD trailing word at file offset 10 is " + hex8(fwsealcode::testing::zlibCrc(kTen)) +
             ", computed 00000037"},
    };
    for (const ReportRow& row : rows) {
        FaultSystem system;
        system.addFile(row.name, row.file);
        std::vector<std::string> args = row.args;
        args.push_back(row.name);
        const Outcome done = run(system, args);
        EXPECT_EQ(done.out, row.name + ": " + row.line + "\n") << row.what;
        // A failed check under options left to their defaults is followed
        // by the ways --detect finds; a wrong tag alone gets none.
        const bool hinted = row.line != "ok" && !row.line.starts_with("BAD name tag") &&
                            std::count_if(args.begin(), args.end(), [](const std::string& a) {
                                return a == "-t" || a == "-e" || a == "-s";
                            }) < 3;
        EXPECT_EQ(done.err, hinted ? hintOf(row.name, row.file) : "") << row.what;
        EXPECT_EQ(done.status, row.line == "ok" ? 0 : 1) << row.what;
        // A good file is read once; a bad one once more, by the library,
        // which says what failed.
        if (row.line == "ok") {
            EXPECT_EQ(opens(system), 1U) << row.what;
        }
        // The file checked is never changed, and nothing else is made.
        EXPECT_EQ(system.files().size(), 1U) << row.what;
        EXPECT_EQ(system.file(row.name), row.file) << row.what;
    }
}

// The name a check judges is the name of the file it opened. Windows opens
// one file under other names (another case, trailing dots and spaces, a
// "\." behind it); each alias gets the very verdict of the file's own name:
// a wrong tag, a kind the name gives that the bytes do not have, and no
// OUT written for either.
TEST(CheckerName, EveryAliasGetsTheVerdictOfTheFilesOwnName) {
    const Bytes sum32 = modelUpgradeFile(kTen, 0, "sum32", false);
    struct Row {
        std::string what;
        std::string own;  // the file's name
        Bytes file;
        std::vector<std::string> args;
        std::vector<std::string> aliases;
    };
    const std::vector<Row> rows = {
        {"a wrong tag",
         "w.crc32[00000000]",
         modelUpgradeFile(kTen, 0, "crc32", false),
         {},
         {"w.crc32[00000000].", "w.crc32[00000000] ", "w.crc32[00000000]\\.", "W.CRC32[00000000]",
          "sub\\w.crc32[00000000]. ."}},
        {"a wrong tag, options given",
         "w.crc32[00000000]",
         modelUpgradeFile(kTen, 0, "crc32", false),
         {"-t", "crc32", "-e", "little", "-s", "0"},
         {"w.crc32[00000000].", "W.CRC32[00000000]"}},
        // A sum32 file renamed with a crc32 stamp: the name gives crc32, the
        // bytes do not verify as crc32.
        {"another kind from the name",
         "fw.bin.crc32[" + modelTag(sum32) + "]",
         sum32,
         {},
         {"fw.bin.crc32[" + modelTag(sum32) + "].", "FW.BIN.CRC32[" + modelTag(sum32) + "]"}},
        {"another kind than -t",
         "fw.bin.crc32[" + modelTag(sum32) + "]",
         sum32,
         {"-t", "sum32"},
         {"fw.bin.crc32[" + modelTag(sum32) + "]."}},
        // A plain name whose alias looks stamped: nothing to judge, ok.
        {"an alias that looks stamped", "w.bin", sum32, {}, {"w.bin.crc32[00000000]"}},
    };
    const auto runOn = [](const Row& row, const std::string& name, bool json, bool extract) {
        FaultSystem system;
        system.addFile(row.own, row.file);
        for (const std::string& alias : row.aliases) {
            system.addAlias(alias, row.own);
        }
        std::vector<std::string> args = row.args;
        if (json) {
            args.insert(args.begin(), "--json");
        }
        if (extract) {
            args.insert(args.begin(), {"-x", "image.bin"});
        }
        args.push_back(name);
        Outcome done = run(system, args);
        // OUT after a good check alone.
        EXPECT_EQ(system.hasFile("image.bin"), extract && done.status == 0)
            << row.what << ", " << name;
        EXPECT_FALSE(system.hasFile("image.bin.part")) << row.what << ", " << name;
        return done;
    };
    // The outcome for `name` as it would be for `own`: the name as given
    // stands in the lines and the object in place of the file's own.
    const auto asFor = [](const std::string& text, const std::string& name,
                          const std::string& own) {
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, from)) {
            out += text.substr(from, at - from);
            out += own;
            from = at + name.size();
        }
        return out + text.substr(from);
    };
    for (const Row& row : rows) {
        for (const bool json : {false, true}) {
            for (const bool extract : {false, true}) {
                const Outcome own = runOn(row, row.own, json, extract);
                EXPECT_EQ(own.status, row.own == "w.bin" ? 0 : 1) << row.what;
                for (const std::string& alias : row.aliases) {
                    // A JSON string has the backslash escaped.
                    std::string shown;
                    for (const char c : alias) {
                        shown += json && c == '\\' ? std::string("\\\\") : std::string(1, c);
                    }
                    const Outcome done = runOn(row, alias, json, extract);
                    const std::string what =
                        row.what + ", " + alias + (json ? ", json" : "") + (extract ? ", -x" : "");
                    EXPECT_EQ(done.status, own.status) << what;
                    EXPECT_EQ(asFor(done.out, shown, row.own), own.out) << what;
                    EXPECT_EQ(asFor(done.err, alias, row.own), own.err) << what;
                }
            }
        }
    }
}

// A name the system cannot tell is no name to judge: the file is not read.
TEST(CheckerName, AnOwnNameTheSystemCannotTellIsAFailure) {
    FaultSystem system;
    system.addFile("w.crc32[00000000]", modelUpgradeFile(kTen, 0, "crc32", false));
    system.failNth(Op::Name, 1, 5);
    const Outcome done = run(system, {"-x", "image.bin", "w.crc32[00000000]"});
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, "fwsealcheck: open w.crc32[00000000]: error 5\n");
    EXPECT_EQ(system.countOf(Event::Kind::Read), 0U) << system.describe();
    EXPECT_EQ(system.files().size(), 1U);
    EXPECT_TRUE(system.openHandles().empty());
}

// Something that is no regular file (a FIFO, a pipe, a device, a directory)
// has no length that fixes its layout, and its bytes cannot be read again
// for the library's word: a check refuses it unread, as --detect does, with
// and without --json and --extract, before OUT's directory is locked.
TEST(CheckerReport, NoRegularFileIsRefusedAsDetectRefusesIt) {
    using fwsealcode::platform::FileType;
    const std::string refusal = "fwsealcheck: open dev: not a regular file\n";
    for (const FileType type : {FileType::Other, FileType::Directory}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-t", "sum32", "-e", "big", "-s", "4", "dev"},
              std::vector<std::string>{"dev"}, std::vector<std::string>{"-x", "image.bin", "dev"},
              std::vector<std::string>{"--detect", "dev"}}) {
            const std::string what = (type == FileType::Other ? "other " : "directory ") + args[0];
            FaultSystem system;
            // The bytes of a good file: a check that read them would say ok.
            system.addFile("dev", kTenSum32Big4);
            system.setType("dev", type);
            system.addFile("image.bin.part", std::string_view("stale"));
            const Outcome done = run(system, args);
            EXPECT_EQ(done.status, 2) << what;
            EXPECT_EQ(done.out, "") << what;
            EXPECT_EQ(done.err, refusal) << what;
            EXPECT_EQ(system.countOf(Event::Kind::Read), 0U) << what << system.describe();
            EXPECT_EQ(system.countOf(Event::Kind::Lock), 0U) << what;
            EXPECT_TRUE(system.openHandles().empty()) << what;
            EXPECT_FALSE(system.hasFile("image.bin")) << what;

            // One answer in JSON too: the error, no verdict, no search.
            FaultSystem json;
            json.addFile("dev", kTenSum32Big4);
            json.setType("dev", type);
            std::vector<std::string> jsonArgs = args;
            jsonArgs.insert(jsonArgs.begin(), "--json");
            const Outcome object = run(json, jsonArgs);
            EXPECT_EQ(object.status, 2) << what;
            EXPECT_EQ(object.err, "") << what;
            EXPECT_NE(object.out.find(R"("error":{"operation":"open","path":"dev",)"
                                      R"("message":"not a regular file"})"),
                      std::string::npos)
                << what << ": " << object.out;
            EXPECT_NE(object.out.find(R"("verdict":"error")"), std::string::npos) << what;
            if (args[0] != "--detect") {
                EXPECT_TRUE(object.out.ends_with(R"("search":null})"
                                                 "\n"))
                    << what << ": " << object.out;
            }
        }
    }
}

TEST(CheckerReport, EveryByteChangeIsPlacedInItsBlock) {
    const Bytes image = fwsealcode::testing::randomBytes(23, 7);
    for (const std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{23}}) {
        for (const char* kind : {"sum32", "crc32"}) {
            const Bytes good = modelUpgradeFile(image, block, kind, false);
            const std::size_t body = good.size() - 4;
            for (std::size_t at = 0; at < good.size(); ++at) {
                FaultSystem system;
                system.addFile("f", with(good, at, static_cast<std::uint8_t>(good[at] ^ 1U)));
                // Odd read sizes: words and blocks split across reads.
                system.capReads(
                    [](std::size_t, int ordinal) { return static_cast<std::size_t>(ordinal % 7); });
                // Every option given: no search for the options follows.
                const Outcome done =
                    run(system, {"-t", kind, "-e", "little", "-s", std::to_string(block), "f"});
                const std::string expected =
                    at < body ? "f: BAD block " + std::to_string(at / (block + 4)) + " "
                              : "f: BAD trailing word at file offset " + std::to_string(body);
                EXPECT_TRUE(done.out.starts_with(expected))
                    << kind << " -s " << block << " byte " << at << ": " << done.out;
                EXPECT_EQ(done.status, 1);
                EXPECT_EQ(opens(system), 2U);
            }
        }
    }
}

// The report of a crc32 file in blocks of `block` bytes with an image of
// `imageLength` bytes, worked out with zlib: the first block whose word is
// not its CRC-32, else the trailing word against the image's, else "ok".
std::string modelCrcReport(const Bytes& file, std::size_t block, std::size_t imageLength,
                           bool big) {
    const auto wordAt = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = (value << 8) | file[at + (big ? i : 3 - i)];
        }
        return value;
    };
    Bytes image;
    std::size_t at = 0;
    for (std::size_t k = 0; k * block < imageLength; ++k) {
        const std::size_t length = std::min(block, imageLength - k * block);
        const std::span<const std::uint8_t> bytes(file.data() + at, length);
        image.insert(image.end(), bytes.begin(), bytes.end());
        const std::uint32_t computed = fwsealcode::testing::zlibCrc(bytes);
        if (wordAt(at + length) != computed) {
            return "BAD block " + std::to_string(k) + " at image offset " +
                   std::to_string(k * block) + ": word at file offset " +
                   std::to_string(at + length) + " is " + hex8(wordAt(at + length)) +
                   ", computed " + hex8(computed);
        }
        at += length + 4;
    }
    const std::uint32_t computed = fwsealcode::testing::zlibCrc(image);
    if (wordAt(at) != computed) {
        return "BAD trailing word at file offset " + std::to_string(at) + " is " +
               hex8(wordAt(at)) + ", computed " + hex8(computed);
    }
    return "ok";
}

// crc32 blocks of 16 bytes to 4 KiB whose words lie whole in a read are
// taken many at a time; the verdict stays the one of the walk through one
// block after another: at the edges of that range, with the last block
// whole or short, and a fault in the middle of a run of blocks taken
// together, in the last one of a run, in the last block, in a word and in
// the trailing word alone.
TEST(CheckerReport, CrcBlocksManyAtOnceGiveTheOneByOneVerdict) {
    for (const std::size_t block : {15U, 16U, 17U, 64U, 1024U, 4095U, 4096U, 4097U}) {
        // Enough blocks for several runs; 64 KiB reads hold 15 blocks of 4 KiB.
        const std::size_t blocks = block < 1024 ? 150 : 40;
        for (const std::size_t imageLength : {blocks * block, blocks * block - block / 2}) {
            const Bytes image = fwsealcode::testing::randomBytes(imageLength, 11);
            for (const bool big : {false, true}) {
                const Bytes good = modelUpgradeFile(image, block, "crc32", big);
                const std::size_t period = block + 4;
                const std::size_t lastBlock = (imageLength - 1) / block;
                // Byte offsets to change: none, then faults at the places
                // above. A changed block word leaves the image, and so the
                // trailing word, as they were: only the block's own check
                // finds it.
                const std::size_t lastWord = lastBlock * period + (imageLength - lastBlock * block);
                const std::vector<std::size_t> faults = {
                    good.size(),              // none
                    5 * period + block / 2,   // inside a run of blocks
                    5 * period + block + 1,   // its word
                    31 * period + block,      // the word of the last block of a first run
                    32 * period + block + 3,  // the word of the first block of the next
                    32 * period,              // that block
                    lastBlock * period + 3,   // the last block
                    lastWord + 1,             // its word
                    good.size() - 2,          // the trailing word alone
                };
                for (const std::size_t at : faults) {
                    const Bytes file =
                        at < good.size()
                            ? with(good, at, static_cast<std::uint8_t>(good[at] ^ 0x10))
                            : good;
                    const std::string expected = modelCrcReport(file, block, imageLength, big);
                    FaultSystem system;
                    system.addFile("f", file);
                    const Outcome done = run(system, {"-t", "crc32", "-e", big ? "big" : "little",
                                                      "-s", std::to_string(block), "f"});
                    const std::string what = "-s " + std::to_string(block) + " image " +
                                             std::to_string(imageLength) + (big ? " big" : "") +
                                             " byte " + std::to_string(at);
                    EXPECT_EQ(done.out, "f: " + expected + "\n") << what;
                    EXPECT_EQ(done.status, expected == "ok" ? 0 : 1) << what;
                    // A good file is read once, a bad one again by the library.
                    EXPECT_EQ(opens(system), expected == "ok" ? 1U : 2U) << what;
                }
            }
        }
    }
}

struct HintRow {
    std::string what;
    std::string name;
    Bytes file;
    std::vector<std::string> args;
    bool good;         // the check's verdict: ok, else BAD
    std::string err;   // all of standard error
    int failOpen = 0;  // the open for reading (from 1) that fails with error 5, if any
};

TEST(CheckerHint, FailureWithOptionsMissingSaysHowItVerifies) {
    // The example of the docs: sealed -t crc32 -e big -s 1024, and its name
    // gives crc32 only.
    const Bytes big1024 =
        modelUpgradeFile(fwsealcode::testing::randomBytes(3000, 11), 1024, "crc32", true);
    const std::string stamped = "fw.bin.crc32[" + modelTag(big1024) + "]";
    const std::string way = stamped + ": verifies with -t crc32 -e big -s 1024\n";
    const Bytes sum32Big100 =
        modelUpgradeFile(fwsealcode::testing::randomBytes(3000, 14), 100, "sum32", true);
    // A block at or above the image's length: the range of the detection.
    const Bytes large =
        modelUpgradeFile(fwsealcode::testing::randomBytes(300, 12), 5000, "crc32", false);
    const std::vector<HintRow> rows = {
        {"no options", stamped, big1024, {}, false, way},
        {"-t only", stamped, big1024, {"-t", "crc32"}, false, way},
        {"-t and -e", stamped, big1024, {"-t", "crc32", "-e", "big"}, false, way},
        {"-t and -s", stamped, big1024, {"-t", "crc32", "-s", "1024"}, false, way},
        {"-e and -s, the name's kind is no -t",
         stamped,
         big1024,
         {"-e", "little", "-s", "1024"},
         false,
         way},
        // Options that can be pasted: the range's first size, then the
        // range in words.
        {"a range",
         "f",
         large,
         {},
         false,
         "f: verifies with -t crc32 -e little -s 300 (or any block size from 300 to "
         "2147483647)\n"},
        // Only the ways under which the whole check passes, its stamped
        // name included: of the name's kind, and its tag the trailing word.
        {"a name of the other kind",
         "x.sum32[" + modelTag(big1024) + "]",
         big1024,
         {},
         false,
         "x.sum32[" + modelTag(big1024) +
             "]: its bytes verify, but not with its stamped name's kind and tag\n"},
        {"a name with a wrong tag, the bytes failed",
         "y.crc32[00000000]",
         big1024,
         {},
         false,
         "y.crc32[00000000]: its bytes verify, but not with its stamped name's kind and tag\n"},
        {"a name of the kind and the tag of another way",
         "z.sum32[" + modelTag(sum32Big100) + "]",
         sum32Big100,
         {"-e", "little"},
         false,
         "z.sum32[" + modelTag(sum32Big100) + "]: verifies with -t sum32 -e big -s 100\n"},
        {"all three given",
         stamped,
         big1024,
         {"-t", "crc32", "-e", "little", "-s", "1024"},
         false,
         ""},
        {"verifies", stamped, big1024, {"-e", "big", "-s", "1024"}, true, ""},
        {"a wrong tag alone",
         "fw.bin.crc32[00000000]",
         big1024,
         {"-e", "big", "-s", "1024"},
         false,
         ""},
        {"verifies in no way",
         "f",
         fwsealcode::testing::randomBytes(100, 13),
         {},
         false,
         "f: no kind, byte order and block size verify it\n"},
        {"verifies in too many ways",
         "f",
         Bytes(8 * 1024 * 1024, 0),
         {"-t", "crc32"},
         false,
         "f: verifies in too many ways to list them all; check it with -t, -e and -s\n"},
        // The check opens the file twice (its pass, the library's); the
        // search's open fails.
        {"the search cannot open",
         stamped,
         big1024,
         {},
         false,
         "fwsealcheck: open " + stamped + ": error 5\n",
         3},
    };
    for (const HintRow& row : rows) {
        FaultSystem system;
        system.addFile(row.name, row.file);
        if (row.failOpen != 0) {
            system.failNth(Op::Open, row.failOpen, 5);
        }
        std::vector<std::string> args = row.args;
        args.push_back(row.name);
        const Outcome done = run(system, args);
        // The verdict and the status are the check's, hint or none.
        EXPECT_EQ(done.out.starts_with(row.name + (row.good ? ": ok" : ": BAD ")), true)
            << row.what << ": " << done.out;
        EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), 1) << row.what;
        EXPECT_EQ(done.err, row.err) << row.what;
        EXPECT_EQ(done.status, row.good ? 0 : 1) << row.what;
        // Each way the hint names, pasted as it stands: the whole check
        // passes.
        const std::string lead = row.name + ": verifies with ";
        for (std::size_t at = done.err.find(lead); at != std::string::npos;
             at = done.err.find(lead, at + 1)) {
            const std::size_t from = at + lead.size();
            const std::string options =
                done.err.substr(from, done.err.find_first_of("(\n", from) - from);
            std::istringstream words(options);
            std::vector<std::string> pasted;
            for (std::string word; words >> word;) {
                pasted.push_back(word);
            }
            pasted.push_back(row.name);
            FaultSystem again;
            again.addFile(row.name, row.file);
            const Outcome checked = run(again, pasted);
            EXPECT_EQ(checked.out, row.name + ": ok\n") << row.what << ": " << options;
            EXPECT_EQ(checked.status, 0) << row.what << ": " << options;
        }
    }
}

// Where the check moved handles to: the starts of the parts after the first.
std::vector<std::size_t> seeks(const FaultSystem& system) {
    std::vector<std::size_t> offsets;
    for (const fwsealcode::testing::Event& event : system.events()) {
        if (event.kind == fwsealcode::testing::Event::Kind::Seek) {
            offsets.push_back(event.count);
        }
    }
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

TEST(CheckerParts, LargeFileInPartsGivesTheVerdictOfOneReading) {
    // Past 16 MiB a file is read in parts side by side, as many as the
    // processors run (four at most), each part from a block's start. Good
    // files verify in any number of parts; a byte changed on either side of
    // a part's start is found in its block, as one reading finds it.
    const std::size_t mib = 1024 * 1024;
    const Bytes image = fwsealcode::testing::randomBytes(16 * mib + 1001, 17);
    struct Row {
        std::size_t block;
        const char* kind;
        bool big;
    };
    for (const Row& row :
         {Row{1024, "crc32", true}, Row{4093, "sum32", false}, Row{0, "crc32", false},
          Row{0, "sum32", true}, Row{6 * mib, "crc32", false}, Row{20 * mib, "crc32", true}}) {
        const std::string what = std::string(row.kind) + " -s " + std::to_string(row.block);
        const Bytes good = modelUpgradeFile(image, row.block, row.kind, row.big);
        const std::vector<std::string> args = {
            "-t", row.kind, "-e", row.big ? "big" : "little", "-s", std::to_string(row.block), "f"};
        const std::size_t period = row.block != 0 ? row.block + 4 : 1;
        std::vector<std::size_t> starts;
        for (const std::size_t processors : {1U, 2U, 3U, 4U, 8U}) {
            FaultSystem system;
            system.addFile("f", good);
            system.setProcessors(processors);
            const Outcome done = run(system, args);
            EXPECT_EQ(done.out, "f: ok\n") << what << ", " << processors << " processors";
            EXPECT_EQ(done.status, 0) << what;
            const std::vector<std::size_t> at = seeks(system);
            // Parts begin at block starts: three blocks give three parts at
            // most, one block holding the whole image cannot be cut.
            const std::size_t blocks =
                row.block == 0 ? processors : (image.size() + row.block - 1) / row.block;
            const std::size_t parts = std::min<std::size_t>({processors, 4, blocks});
            EXPECT_EQ(at.size() + 1, parts) << what << ", " << processors << " processors";
            EXPECT_EQ(opens(system), parts) << what;
            for (const std::size_t offset : at) {
                EXPECT_EQ(offset % period, 0U) << what << ": a part starts inside a block";
                EXPECT_LT(offset, good.size() - 4) << what;
            }
            starts = at;
        }
        // The changes, with the starts of four parts.
        for (const std::size_t start : starts) {
            for (const std::size_t at : {start - 5, start - 1, start, start + 3}) {
                FaultSystem system;
                system.addFile("f", with(good, at, static_cast<std::uint8_t>(good[at] ^ 0x40U)));
                system.setProcessors(4);
                const Outcome done = run(system, args);
                const std::string expected =
                    row.block == 0
                        ? "f: BAD trailing word at file offset " + std::to_string(good.size() - 4)
                        : "f: BAD block " + std::to_string(at / period) + " at image offset " +
                              std::to_string(at / period * row.block) + ":";
                EXPECT_TRUE(done.out.starts_with(expected))
                    << what << ", byte " << at << ": " << done.out;
                EXPECT_EQ(done.status, 1) << what;
            }
        }
        // Only the joined image checksum can tell: a wrong trailing word,
        // and a block after a part's start changed together with its word
        // (the model's word of the changed block).
        const std::string trailingLine =
            "f: BAD trailing word at file offset " + std::to_string(good.size() - 4);
        std::vector<Bytes> onlyTheImage = {with(good, good.size() - 2, good[good.size() - 2] ^ 1U)};
        if (row.block != 0 && !starts.empty() && row.block < image.size()) {
            Bytes changed = good;
            const std::size_t start = starts.back();
            const std::size_t length = std::min(row.block, good.size() - 8 - start);
            changed[start + 1] ^= 0x08U;
            const Bytes word = fwsealcode::testing::modelWord(
                fwsealcode::testing::modelChecksum(
                    row.kind, std::span<const std::uint8_t>(changed).subspan(start, length)),
                row.big);
            std::copy(word.begin(), word.end(),
                      changed.begin() + static_cast<std::ptrdiff_t>(start + length));
            onlyTheImage.push_back(changed);
        }
        for (const Bytes& file : onlyTheImage) {
            FaultSystem system;
            system.addFile("f", file);
            system.setProcessors(4);
            const Outcome done = run(system, args);
            EXPECT_TRUE(done.out.starts_with(trailingLine)) << what << ": " << done.out;
            EXPECT_EQ(done.status, 1) << what;
        }
    }
}

// A file renamed over the name between the first open and a part's: the
// part's handle is on the new file, the first on the old, and the name no
// longer names the first's file. The parts are not read side by side from
// two files: the old file the check opened first is read in one reading,
// and its verdict is its own.
TEST(CheckerParts, RenamedOverBetweenOpensIsReadInOneReading) {
    const std::size_t mib = 1024 * 1024;
    const Bytes old =
        modelUpgradeFile(fwsealcode::testing::randomBytes(16 * mib + 77, 41), 4096, "crc32", false);
    const Bytes renamed =
        modelUpgradeFile(fwsealcode::testing::randomBytes(16 * mib + 77, 42), 4096, "crc32", false);
    for (const BesideRun how : {BesideRun::AtWait, BesideRun::OnThread}) {
        FaultSystem system;
        system.addFile("f", old);
        system.setProcessors(4);
        system.runBeside(how);
        system.renameOverOnOpen("f", 2, renamed);
        const Outcome done = run(system, {"-t", "crc32", "-s", "4096", "f"});
        const std::string what(fwsealcode::testing::besideRunName(how));
        EXPECT_EQ(done.out, "f: ok\n") << what;
        EXPECT_EQ(done.err, "") << what;
        EXPECT_EQ(done.status, 0) << what;
        // Every byte came through the first handle.
        const fwsealcode::platform::FileId first = system.handleOf("f");
        for (const Event& event : system.events()) {
            if (event.kind == Event::Kind::Read) {
                EXPECT_EQ(event.file, first) << what << "\n" << system.describe();
            }
        }
        EXPECT_TRUE(system.openHandles().empty()) << what;
    }
}

TEST(CheckerParts, PartNotSetUpLeavesOneReadingFailedReadTold) {
    const Bytes good = modelUpgradeFile(fwsealcode::testing::randomBytes(17 * 1024 * 1024, 3), 1024,
                                        "crc32", false);
    const std::vector<std::string> args = {"-t", "crc32", "-s", "1024", "f"};
    // The second part's open or seek fails: the file is read in one reading.
    for (const Op op : {Op::Open, Op::Seek}) {
        FaultSystem system;
        system.addFile("f", good);
        system.setProcessors(2);
        system.failNth(op, op == Op::Open ? 2 : 1, 24);
        const Outcome done = run(system, args);
        EXPECT_EQ(done.out, "f: ok\n");
        EXPECT_EQ(done.status, 0);
        EXPECT_EQ(done.err, "");
    }
    // A read that fails in any part is the file's failure; nothing after it
    // is reported for the file.
    for (const int nth : {1, 2, 40, 200}) {
        FaultSystem system;
        system.addFile("f", good);
        system.setProcessors(4);
        system.failNth(Op::Read, nth, 5);
        const Outcome done = run(system, args);
        EXPECT_EQ(done.status, 2) << "read " << nth;
        EXPECT_EQ(done.out, "") << "read " << nth;
        EXPECT_EQ(done.err, "fwsealcheck: read f: error 5\n") << "read " << nth;
        EXPECT_EQ(system.openHandles(), std::vector<fwsealcode::platform::FileId>{}) << nth;
    }
    // A file shorter than its size said when the parts began.
    FaultSystem shrunk;
    shrunk.addFile("f", good);
    shrunk.setProcessors(2);
    shrunk.replaceOnOpen("f", 2, cut(good, 1024));
    const Outcome done = run(shrunk, args);
    EXPECT_EQ(done.status, 1) << done.out << done.err;
    EXPECT_TRUE(done.out.starts_with("f: BAD ")) << done.out;
}

// The file system of `inner`, but for the handle of its `nth` successful
// open for reading, through which a file ends at `cutAt`: the file was cut
// under that one part of a check and written again before any other handle
// read that far.
class CutUnderOneHandle final : public fwsealcode::platform::System {
    using ErrorCode = fwsealcode::platform::ErrorCode;
    using FileId = fwsealcode::platform::FileId;
    using OpenResult = fwsealcode::platform::OpenResult;
    using ReadResult = fwsealcode::platform::ReadResult;

  public:
    CutUnderOneHandle(FaultSystem& inner, int nth, std::uint64_t cutAt)
        : inner_(inner), nth_(nth), cutAt_(cutAt) {}

    OpenResult openForReading(const std::string& path) override {
        return counted(inner_.openForReading(path));
    }
    OpenResult openForReadingNoWait(const std::string& path) override {
        return counted(inner_.openForReadingNoWait(path));
    }
    OpenResult counted(const OpenResult& opened) {
        if (opened.error == 0 && ++opens_ == nth_) {
            cut_ = opened.file;
        }
        return opened;
    }
    ReadResult read(FileId file, std::span<std::uint8_t> buffer) override {
        if (file != cut_) {
            return inner_.read(file, buffer);
        }
        if (position_ >= cutAt_) {
            return {0, fwsealcode::platform::ReadStatus::EndOfFile, 0};
        }
        const ReadResult got =
            inner_.read(file, buffer.first(static_cast<std::size_t>(
                                  std::min<std::uint64_t>(buffer.size(), cutAt_ - position_))));
        position_ += got.count;
        return got;
    }
    ErrorCode seekTo(FileId file, std::uint64_t offset) override {
        if (file == cut_) {
            position_ = offset;
        }
        return inner_.seekTo(file, offset);
    }

    OpenResult createNew(const std::string& path) override { return inner_.createNew(path); }
    ErrorCode removeName(const std::string& path) override { return inner_.removeName(path); }
    ErrorCode write(FileId file, std::span<const std::uint8_t> bytes) override {
        return inner_.write(file, bytes);
    }
    ErrorCode flush(FileId file) override { return inner_.flush(file); }
    ErrorCode close(FileId file) override { return inner_.close(file); }
    bool namesOpenFile(FileId file, const std::string& path) override {
        return inner_.namesOpenFile(file, path);
    }
    fwsealcode::platform::NameResult nameOfOpenFile(FileId file, const std::string& path) override {
        return inner_.nameOfOpenFile(file, path);
    }
    fwsealcode::platform::SizeResult fileSize(const std::string& path) override {
        return inner_.fileSize(path);
    }
    fwsealcode::platform::FileTypeResult typeOf(FileId file) override {
        return inner_.typeOf(file);
    }
    fwsealcode::platform::FileTypeResult typeOfName(const std::string& path) override {
        return inner_.typeOfName(path);
    }
    bool namesEntryOfCurrentDirectory(const std::string& name) override {
        return inner_.namesEntryOfCurrentDirectory(name);
    }
    bool namesEntryOfItsDirectory(const std::string& path) override {
        return inner_.namesEntryOfItsDirectory(path);
    }
    ErrorCode nameLengthError(const std::string& path) override {
        return inner_.nameLengthError(path);
    }
    ErrorCode rename(const std::string& from, const std::string& to) override {
        return inner_.rename(from, to);
    }
    ErrorCode syncDirectoryOf(const std::string& path) override {
        return inner_.syncDirectoryOf(path);
    }
    fwsealcode::platform::LockResult lockDirectoryOf(const std::string& path) override {
        return inner_.lockDirectoryOf(path);
    }
    void unlock(fwsealcode::platform::LockId lock) override { inner_.unlock(lock); }
    std::size_t processorCount() override { return inner_.processorCount(); }
    void writeStandardOutput(std::string_view text) override { inner_.writeStandardOutput(text); }
    void writeStandardError(std::string_view text) override { inner_.writeStandardError(text); }
    std::string systemMessage(ErrorCode error) override { return inner_.systemMessage(error); }

  private:
    FaultSystem& inner_;
    int nth_;
    std::uint64_t cutAt_;
    int opens_ = 0;
    FileId cut_ = -1;
    std::uint64_t position_ = 0;
};

TEST(CheckerParts, APartThatEndsBeforeItsEndIsNotAGoodPart) {
    // Three parts; one part's handle finds the file ending inside its part,
    // in a stretch of zero bytes, where the bytes it did not get add nothing
    // to its checksums. Only the part's own end tells, and the second
    // reading, whole again, verifies: the file changed while it was read.
    const std::size_t mib = 1024 * 1024;
    Bytes image = fwsealcode::testing::randomBytes(16 * mib + 1001, 29);
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(image.size() / 4),
              image.begin() + static_cast<std::ptrdiff_t>(image.size() / 4 * 3), 0);
    struct Row {
        std::size_t block;
        const char* kind;
        int part;  // 0: the first part, read through the file's first handle
    };
    for (const Row& row : {Row{0, "crc32", 1}, Row{4096, "sum32", 1}, Row{0, "sum32", 1},
                           Row{0, "crc32", 0}, Row{4096, "sum32", 0}}) {
        const std::string what = std::string(row.kind) + " -s " + std::to_string(row.block) +
                                 ", part " + std::to_string(row.part);
        const Bytes good = modelUpgradeFile(image, row.block, row.kind, false);
        // Past the zero stretch's start, before the first part's end near a
        // third; in the second part, halfway.
        const std::size_t cutAt = row.part == 0 ? good.size() / 24 * 7 : good.size() / 2;
        FaultSystem files;
        files.addFile("f", good);
        files.setProcessors(3);
        CutUnderOneHandle system(files, row.part + 1, cutAt);
        const std::vector<std::string> args = {
            "fwsealcheck", "-t", row.kind, "-s", std::to_string(row.block), "f"};
        const int status = runChecker(system, args);
        std::vector<std::size_t> bounds = seeks(files);
        ASSERT_EQ(bounds.size(), 2U) << what;
        bounds.insert(bounds.begin(), 0);
        ASSERT_LT(bounds[static_cast<std::size_t>(row.part)], cutAt) << what << ": not in the part";
        ASSERT_LT(cutAt, bounds[static_cast<std::size_t>(row.part) + 1])
            << what << ": not in the part";
        EXPECT_EQ(status, 2) << what << ": " << files.standardOutput();
        EXPECT_EQ(files.standardOutput(), "") << what;
        EXPECT_EQ(files.standardError(),
                  "fwsealcheck: read f: the file changed between two readings\n")
            << what;
    }
}

// A check in parts starts the parts after the first beside its own thread
// through the System, wherever the System runs them: once waited for, at
// once, on threads of their own, or nowhere (no thread to be had: the
// check runs them itself after the first).
class CheckerPartsBeside : public ::testing::TestWithParam<BesideRun> {};

TEST_P(CheckerPartsBeside, SameVerdictAllWaitedFor) {
    // Four parts of a file past 16 MiB. A good file verifies only when
    // every part was read to its end; a changed block word three quarters
    // in (in the last part) and a file cut by 1000 bytes (whose length
    // still fits the blocks, so that it is read in parts) fail as one
    // reading fails them, in the same words.
    const std::size_t block = 4096;
    const std::size_t period = block + 4;
    const Bytes good = modelUpgradeFile(
        fwsealcode::testing::randomBytes(16 * 1024 * 1024 + 1001, 23), block, "crc32", false);
    const std::size_t wordAt = good.size() / 4 * 3 / period * period + block + 1;
    struct Row {
        const char* what;
        Bytes file;
        std::string line;  // how the one reading's report begins
    };
    const std::vector<Row> rows = {
        {"good", good, "f: ok\n"},
        {"a block word in the last part",
         with(good, wordAt, static_cast<std::uint8_t>(good[wordAt] ^ 0x10U)),
         "f: BAD block " + std::to_string(wordAt / period) + " at image offset " +
             std::to_string(wordAt / period * block) + ":"},
        {"cut by 1000 bytes", cut(good, 1000), "f: BAD "},
    };
    // Every option given: a failed check is not followed by a search.
    const std::vector<std::string> args = {
        "-t", "crc32", "-e", "little", "-s", std::to_string(block), "f"};
    const std::size_t parts = 4;
    for (const Row& row : rows) {
        FaultSystem one;
        one.addFile("f", row.file);
        const Outcome expected = run(one, args);
        ASSERT_TRUE(expected.out.starts_with(row.line)) << row.what << ": " << expected.out;
        EXPECT_EQ(one.countOf(Event::Kind::StartBeside), 0U) << row.what;

        FaultSystem system;
        system.addFile("f", row.file);
        system.setProcessors(8);
        system.runBeside(GetParam());
        const Outcome done = run(system, args);
        EXPECT_EQ(done.out, expected.out) << row.what;
        EXPECT_EQ(done.err, expected.err) << row.what;
        EXPECT_EQ(done.status, expected.status) << row.what;
        EXPECT_EQ(seeks(system).size(), parts - 1) << row.what;
        // Every part but the first asked for a thread; each one started was
        // waited for before the report was written.
        const std::size_t started = system.countOf(Event::Kind::StartBeside);
        const std::size_t waited = system.countOf(Event::Kind::WaitBeside);
        EXPECT_EQ(started, parts - 1) << row.what << ":\n" << system.describe().substr(0, 2000);
        EXPECT_EQ(waited, GetParam() == BesideRun::Refused ? 0 : parts - 1) << row.what;
        if (waited > 0) {
            EXPECT_GT(system.firstIndexOf(Event::Kind::WaitBeside),
                      system.lastIndexOf(Event::Kind::StartBeside))
                << row.what;
            EXPECT_GT(system.firstIndexOf(Event::Kind::StandardOutput),
                      system.lastIndexOf(Event::Kind::WaitBeside))
                << row.what;
        }
        EXPECT_EQ(system.openHandles(), std::vector<fwsealcode::platform::FileId>{}) << row.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Run, CheckerPartsBeside,
                         ::testing::Values(BesideRun::AtWait, BesideRun::AtStart,
                                           BesideRun::OnThread, BesideRun::Refused),
                         [](const ::testing::TestParamInfo<BesideRun>& param) {
                             return std::string(fwsealcode::testing::besideRunName(param.param));
                         });

TEST(CheckerReport, NewLengthAtSecondReadingIsChangedWhileRead) {
    // The first reading finds a bad trailing word; by the second, the file
    // is shorter or longer than its length said when the check began.
    struct Row {
        const char* what;
        Bytes second;
        std::string line;
    };
    Bytes longer = kTenSum32Big4;
    longer.insert(longer.end(), {0, 0, 0});
    const std::vector<Row> rows = {
        {"shorter", cut(kTenSum32Big4, 2),
         "f: BAD the file ended after 24 of 26 bytes (it changed while it was read)\n"},
        {"longer", longer,
         "f: BAD the file went on past 26 bytes (it changed while it was read)\n"},
    };
    for (const Row& row : rows) {
        FaultSystem system;
        system.addFile("f", kTenSum32Big4);
        system.replaceOnOpen("f", 1, with(kTenSum32Big4, 25, 0x38));
        system.replaceOnOpen("f", 2, row.second);
        const Outcome done = run(system, {"-t", "sum32", "-e", "big", "-s", "4", "f"});
        EXPECT_EQ(done.out, row.line) << row.what;
        EXPECT_EQ(done.err, "") << row.what;
        EXPECT_EQ(done.status, 1) << row.what;
        EXPECT_EQ(opens(system), 2U) << row.what;
    }
}

TEST(CheckerReport, StatusOfSeveralFiles) {
    FaultSystem system;
    system.addFile("good", kTenSum32Big4);
    system.addFile("bad", with(kTenSum32Big4, 0, 9));
    Outcome done = run(system, {"-t", "sum32", "-e", "big", "-s", "4", "good", "bad"});
    EXPECT_EQ(done.out,
              "good: ok\nbad: BAD block 0 at image offset 0: word at file offset 4 is 0000000a, "
              "computed 00000012\n");
    EXPECT_EQ(done.status, 1);

    // A file that cannot be read wins over a bad one; the others still get
    // their line.
    FaultSystem second;
    second.addFile("good", kTenSum32Big4);
    second.addFile("bad", with(kTenSum32Big4, 0, 9));
    done = run(second, {"-t", "sum32", "-e", "big", "-s", "4", "bad", "missing", "good",
                        "x.crc32[00000000]"});
    EXPECT_EQ(done.status, 2);
    // A missing file is unreadable whatever its name says.
    EXPECT_EQ(done.err,
              "fwsealcheck: open missing: error 2\nfwsealcheck: open x.crc32[00000000]: error 2\n");
    EXPECT_TRUE(done.out.ends_with("\ngood: ok\n")) << done.out;
    EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), 2) << done.out;

    // The worst status is kept, whatever comes after it: an unreadable file
    // before a bad one, checked or searched.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-t", "sum32", "-e", "big", "-s", "4", "missing", "bad"},
          std::vector<std::string>{"--detect", "missing", "bad"}}) {
        FaultSystem order;
        order.addFile("bad", with(kTenSum32Big4, 0, 9));
        done = run(order, args);
        EXPECT_EQ(done.status, 2) << args.front() << ": " << done.out;
        EXPECT_EQ(done.err, "fwsealcheck: open missing: error 2\n") << args.front();
        EXPECT_TRUE(done.out.starts_with("bad: BAD ")) << done.out;
    }

    // A failed read, and a directory given as the file.
    FaultSystem third;
    third.addFile("good", kTenSum32Big4);
    third.failNth(Op::Read, 1, 5);
    done = run(third, {"-e", "big", "-s", "4", "good"});
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, "fwsealcheck: read good: error 5\n");
}

TEST(CheckerExtract, OnlyAfterAGoodCheck) {
    const std::vector<std::string> big4 = {"-e", "big", "-s", "4", "-x", "image.bin"};
    {
        FaultSystem system;
        system.addFile("fw.upg", kTenSum32Big4);
        std::vector<std::string> args = big4;
        args.push_back("fw.upg");
        const Outcome done = run(system, args);
        EXPECT_EQ(done.status, 0);
        EXPECT_EQ(done.out, "fw.upg: ok\n");
        EXPECT_EQ(system.file("image.bin"), kTen);
        EXPECT_FALSE(system.hasFile("image.bin.part"));
    }
    {
        // A bad file: no OUT, and no working file either; an older OUT stays.
        FaultSystem system;
        system.addFile("fw.upg", with(kTenSum32Big4, 25, 0));
        system.addFile("image.bin", std::string_view("older"));
        std::vector<std::string> args = big4;
        args.push_back("fw.upg");
        const Outcome done = run(system, args);
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(system.file("image.bin"), fwsealcode::testing::bytesOf("older"));
        EXPECT_FALSE(system.hasFile("image.bin.part"));
    }
    {
        // A failed write: status 2, nothing left.
        FaultSystem system;
        system.addFile("fw.upg", kTenSum32Big4);
        system.failNth(Op::Write, 2, 28);
        std::vector<std::string> args = big4;
        args.push_back("fw.upg");
        const Outcome done = run(system, args);
        EXPECT_EQ(done.status, 2);
        EXPECT_EQ(done.err, "fwsealcheck: write image.bin.part: error 28\n");
        EXPECT_EQ(system.files().size(), 1U);
    }
    {
        // OUT the file being checked: refused, the file untouched.
        FaultSystem system;
        system.addFile("fw.upg", kTenSum32Big4);
        const Outcome done = run(system, {"-e", "big", "-s", "4", "-x", "fw.upg", "fw.upg"});
        EXPECT_EQ(done.status, 2);
        EXPECT_EQ(done.err, "fwsealcheck: extract to fw.upg: that is the file being checked\n");
        EXPECT_EQ(system.file("fw.upg"), kTenSum32Big4);
        EXPECT_EQ(system.files().size(), 1U);
    }
    {
        // OUT's working name the file being checked (fw.part checked, OUT fw):
        // refused before the working name is cleared, the file untouched.
        FaultSystem system;
        system.addFile("fw.part", kTenSum32Big4);
        const Outcome done = run(system, {"-e", "big", "-s", "4", "-x", "fw", "fw.part"});
        EXPECT_EQ(done.status, 2);
        EXPECT_EQ(done.err, "fwsealcheck: extract to fw.part: that is the file being checked\n");
        EXPECT_EQ(system.file("fw.part"), kTenSum32Big4);
        EXPECT_EQ(system.files().size(), 1U);
    }
}

// Short of memory anywhere (a read's buffer, the hint's search, a part read
// on a thread of its own), a run ends with the one line and status 2, never
// by a signal: its files, threads and lock let go of, an unfinished
// extract's working name removed, and nothing half written before it.
TEST(CheckerMemory, ShortOfMemoryEndsWithOneLineAndStatusTwo) {
    const std::size_t mib = 1024 * 1024;
    const Bytes large =
        modelUpgradeFile(fwsealcode::testing::randomBytes(16 * mib + 5, 43), 4096, "crc32", false);
    struct Row {
        std::string what;
        Bytes file;
        std::vector<std::string> args;  // the file "f" behind them
        std::function<void(FaultSystem&)> shortOfMemory;
        std::string out;  // what stands on standard output before the line
        // The removal of the working name itself ran short while a lack of
        // memory already ended the run: the working file stays, for the
        // next run under the lock to remove.
        bool partStays = false;
    };
    const std::vector<std::string> all = {"-t", "sum32", "-e", "big", "-s", "4"};
    const std::string bad =
        "f: BAD trailing word at file offset 22 is 37000000, computed 0000006e\n";
    const auto atRead = [](int nth) {
        return [nth](FaultSystem& system) { system.runOutOfMemoryAt(Op::Read, nth); };
    };
    // The check opens the file twice (its pass, the library's); the
    // search's open is the third.
    const auto inTheSearch = [](FaultSystem& system) { system.runOutOfMemoryAt(Op::Open, 3); };
    const auto onAThread = [](FaultSystem& system) {
        system.setProcessors(2);
        system.runBeside(BesideRun::OnThread);
        system.runOutOfMemoryAtReadOf(4);  // the second part's handle
    };
    const std::vector<Row> rows = {
        {"a check", kTenSum32Big4, all, atRead(1), ""},
        {"the hint's search", kTenSum32Big4, {}, inTheSearch, bad},
        {"the hint's search, json", kTenSum32Big4, {"--json"}, inTheSearch, ""},
        {"an extract", kTenSum32Big4, {"-e", "big", "-s", "4", "-x", "image.bin"}, atRead(2), ""},
        {"an extract, json", kTenSum32Big4, {"--json", "-x", "image.bin"}, inTheSearch, ""},
        {"--detect", kTenSum32Big4, {"--detect"}, atRead(1), ""},
        {"--detect, json", kTenSum32Big4, {"--detect", "--json"}, atRead(1), ""},
        {"a part on a thread", large, {"-t", "crc32", "-s", "4096"}, onAThread, ""},
        {"a part of --detect on a thread", large, {"--detect"}, onAThread, ""},
        // The working name's removal as a failed extract ends (the first
        // removal is the one before the create): on Windows the name is
        // made UTF-16 first, an allocation.
        {"the removal of a failed extract's working name",
         kTenSum32Big4,
         {"-x", "image.bin"},
         [](FaultSystem& system) { system.runOutOfMemoryAt(Op::Remove, 2); },
         ""},
        {"the removal of the working name while a lack of memory ends the run",
         kTenSum32Big4,
         {"-e", "big", "-s", "4", "-x", "image.bin"},
         [](FaultSystem& system) {
             system.runOutOfMemoryAt(Op::Read, 2);
             system.runOutOfMemoryAt(Op::Remove, 2);
         },
         "",
         true},
    };
    for (const Row& row : rows) {
        FaultSystem system;
        system.addFile("f", row.file);
        system.addFile("image.bin.part", std::string_view("stale\n"));
        row.shortOfMemory(system);
        std::vector<std::string> args = row.args;
        args.push_back("f");
        const Outcome done = run(system, args);
        EXPECT_EQ(done.status, 2) << row.what;
        EXPECT_EQ(done.out, row.out) << row.what;
        EXPECT_EQ(done.err, "fwsealcheck: out of memory\n") << row.what;
        EXPECT_FALSE(system.lockHeld()) << row.what;
        EXPECT_TRUE(system.openHandles().empty()) << row.what;
        EXPECT_FALSE(system.hasFile("image.bin")) << row.what;
        // Only a run that took OUT's lock clears the working name.
        const bool extract = std::find(args.begin(), args.end(), "-x") != args.end();
        EXPECT_EQ(system.hasFile("image.bin.part"), !extract || row.partStays)
            << row.what << system.describe();
        EXPECT_EQ(system.file("f"), row.file) << row.what;
    }
}

TEST(CheckerTexts, HelpVersionAndRefusalGoWhereTheyBelong) {
    FaultSystem system;
    EXPECT_EQ(run(system, {"--help"}).status, 0);
    EXPECT_TRUE(system.standardOutput().starts_with("usage: fwsealcheck "));
    EXPECT_EQ(system.standardError(), "");
    FaultSystem refused;
    const Outcome done = run(refused, {"-e", "sideways", "f"});
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.out, "");
    EXPECT_TRUE(done.err.starts_with("fwsealcheck: unknown byte order 'sideways'")) << done.err;
}

}  // namespace
