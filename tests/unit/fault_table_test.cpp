// SPDX-License-Identifier: MIT
// Every way a build can fail, run through the whole tool on a file system in
// memory: what is printed, the exit status, what is left on disk, byte for
// byte, and the order in which the files are closed. Every row runs with the
// second reading after the copy (one processor) and beside it (two), where
// the fake runs the second reading when the build waits for it: the same
// calls in the same order, so both forms must leave exactly the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fwsealcode/builder/output.hpp"
#include "fwsealcode/cli/front_end.hpp"
#include "platform/file_names.hpp"
#include "support/case_name.hpp"
#include "support/fault_system.hpp"
#include "support/upgrade_model.hpp"

namespace {

using fwsealcode::builder::kChunkSize;
using fwsealcode::platform::FileId;
using fwsealcode::testing::BesideRun;
using fwsealcode::testing::Bytes;
using fwsealcode::testing::bytesOf;
using fwsealcode::testing::Event;
using fwsealcode::testing::FaultSystem;
using fwsealcode::testing::hex;
using fwsealcode::testing::modelTag;
using fwsealcode::testing::modelUpgradeFile;
using fwsealcode::testing::Op;
using fwsealcode::testing::operator+;
using fwsealcode::testing::pattern;
using Files = std::map<std::string, Bytes>;

// Keeps the first length bytes. The length must not exceed bytes.size(), because the end iterator
// is formed without a check. The cast is there because iterator arithmetic takes a signed offset.
Bytes prefix(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Builds the whole standard error text of an aborted run: the error, a blank line, then a trace in
// which step is the part that varies. The runner compares standard error for equality, so the
// spacing and the final newline count as much as the words.
std::string panic(const std::string& error, const std::string& step) {
    return "panic: " + error + "\n\ntrace:\n    ReadBinFile: " + step + "\n    main\n";
}

// The image of the worked examples: 01 02 .. 0A.
const Bytes kImage = hex("0102030405060708090A");
// The working name is the image's base name, a dot and the kind. Cases that stop before the rename
// leave their bytes under this name.
const std::string kWork = "fw.bin.sum32";
// The same working name for runs with -t crc32. handleNamed falls back on it when a run opened no
// sum32 working file.
const std::string kCrcWork = "fw.bin.crc32";
// Whole-image mode, little-endian.
const Bytes kWhole = hex("0102030405060708090A 37000000");
// The tag in brackets is the trailing word written as hex in file order. The ten bytes add up to
// 55, or 0x37, which is 37000000 in little-endian.
const std::string kWholeStamped = "fw.bin.sum32[37000000]";
// The report line holds the image name as given, its size in bytes, the kind and the tag.
const std::string kWholeReport = "fw.bin 10 sum32 37000000\n";
// Block mode, blocks of 4, big-endian.
const Bytes kBlocks = hex("01020304 0000000A 05060708 0000001A 090A 00000013 00000037");
// The same sum of 55 as in whole-image mode, but -e big stores the word as 00000037, so the tag in
// the name changes with the byte order.
const std::string kBlocksStamped = "fw.bin.sum32[00000037]";
const std::string kBlocksReport = "fw.bin 10 sum32 00000037\n";

// With no -s the image is copied without block words, and with no -e the trailing word is
// little-endian.
const std::vector<std::string> kWholeArgs = {"fwsealcode", "-n", "fw.bin"};
// Blocks of 4 cut the ten-byte image into 4, 4 and 2 bytes, so these arguments also cover a short
// last block. Each block's word sums that block alone (0A, 1A, 13), while the trailing word sums
// the whole image (37).
const std::vector<std::string> kBlockArgs = {"fwsealcode", "-n", "fw.bin", "-e", "big", "-s", "4"};

// Names for the three handles of a build, in the order they are opened.
constexpr const char* kImageHandle = "image";
constexpr const char* kWorkHandle = "working";
constexpr const char* kAgainHandle = "image again";

// One row of the table: what to run, which faults to plant and what must be seen afterwards. The
// rows are filled in by position, so a field added or moved here has to be added or moved in each
// row of cases() as well.
struct Case {
    std::string title;
    std::vector<std::string> args;
    // The content of fw.bin. When it is empty the runner adds no such file, which serves both the
    // missing image and the rows whose faults function sets up an image of its own.
    Bytes image;
    // Called after the image has been added and before the tool runs. It may be null, which means
    // that no fault is planted.
    std::function<void(FaultSystem&)> faults;
    // In this table 0 is a finished build, 1 a build whose closing stage reported an error, and 2
    // a run that was refused or aborted.
    int status;
    // Errors of the closing stage are expected here, after the report line, and not in err. Aborts
    // leave this empty.
    std::string out;
    std::string err;
    // An entry with empty bytes means that the file must exist with length zero, which differs
    // from leaving it out: a file that is on disk but not listed fails the case.
    Files filesLeft;  // besides the image, which is never touched unless listed here
    // Handle names in the order of closing, turned into handles by handleNamed after the run. An
    // empty list states that nothing was closed.
    std::vector<std::string> closes;
};

// Gives the same cap for each read, whatever was asked for. With n = 4 the ten-byte image arrives
// as 4, 4 and 2 bytes and then the end, and the numbers given to failNth for reads depend on this
// count.
void readsOf(FaultSystem& fs, std::size_t n) {
    fs.capReads([n](std::size_t, int) { return n; });
}

std::vector<Case> cases() {
    const std::vector<std::string> allThree = {kAgainHandle, kWorkHandle, kImageHandle};
    const std::vector<std::string> stampedOrder = {kWorkHandle, kAgainHandle, kImageHandle};
    const std::vector<std::string> firstTwo = {kWorkHandle, kImageHandle};

    // An image of exactly one chunk: the copy goes out in one write and
    // the trailing word in a write of its own.
    const Bytes oneChunk = pattern(kChunkSize);
    // Two chunks and a little more: three writes of the copy.
    const Bytes twoChunks = pattern(2 * kChunkSize + 10);
    const std::string twoChunksBlock = std::to_string(kChunkSize);

    std::vector<Case> c;
    c.push_back({"whole image, nothing fails",
                 kWholeArgs,
                 kImage,
                 nullptr,
                 0,
                 kWholeReport,
                 "",
                 {{kWholeStamped, kWhole}},
                 stampedOrder});
    c.push_back({"blocks, nothing fails, one block per read",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) { readsOf(fs, 4); },
                 0,
                 kBlocksReport,
                 "",
                 {{kBlocksStamped, kBlocks}},
                 stampedOrder});
    c.push_back({"unrecognised kind: refused before any open",
                 {"fwsealcode", "-n", "fw.bin", "-t", "md5"},
                 kImage,
                 nullptr,
                 2,
                 "",
                 "unKown type: md5\n",
                 {},
                 {}});

    // --- opens -------------------------------------------------------------
    c.push_back({"the image is missing",
                 kWholeArgs,
                 {},
                 nullptr,
                 2,
                 "",
                 panic("open fw.bin: error 2", "open the image"),
                 {},
                 {}});
    c.push_back({"the image cannot be opened",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Open, 1, 13); },
                 2,
                 "",
                 panic("open fw.bin: error 13", "open the image"),
                 {},
                 {}});
    c.push_back({"the working file cannot be created",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Open, 2, 13); },
                 2,
                 "",
                 panic("open fw.bin.sum32: error 13", "create the working file"),
                 {},
                 {kImageHandle}});
    c.push_back({"the working name is a directory",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.addDirectory(kWork); },
                 2,
                 "",
                 panic("open fw.bin.sum32: error 21", "create the working file"),
                 {},
                 {kImageHandle}});
    // A directory opens on POSIX; its read fails before the working file
    // is made, so nothing is left behind.
    c.push_back({"the image is a directory: refused before anything is made",
                 kBlockArgs,
                 {},
                 [](FaultSystem& fs) { fs.addDirectory("fw.bin"); },
                 2,
                 "",
                 panic("read fw.bin: error 21", "copy the image in blocks"),
                 {},
                 {kImageHandle}});
    // The upgrade file is made in the current directory, or not at all:
    // names that Windows reads as a drive, a stream or a root are refused
    // before the lock or the working name is touched; the same names stay
    // plain file names under POSIX rules.
    for (const auto& [image, working] : std::vector<std::pair<std::string, std::string>>{
             {"sub\\c:fw.bin", "c:fw.bin.sum32"},
             {"sub/d:fw.bin", "d:fw.bin.sum32"},
             {"sub\\ab:fw.bin", "ab:fw.bin.sum32"},
             {"\\\\.\\NUL", "\\.sum32"},
             {"\\\\server\\share", "\\.sum32"},
             {"NUL", "NUL.sum32"},
             {"sub\\con", "con.sum32"},
             {"LPT0", "LPT0.sum32"},
             {"sub\\com\u00B2.bin", "com\u00B2.bin.sum32"},
         }) {
        c.push_back({"Windows: " + image + " is refused",
                     {"fwsealcode", "-n", image},
                     {},
                     [image = image](FaultSystem& fs) {
                         fs.setNameRules(fwsealcode::platform::NameRules::Windows);
                         fs.addFile(image, kImage);
                     },
                     2,
                     "",
                     panic("open " + working + ": not a file name in the current directory",
                           "create the working file"),
                     {{image, kImage}},
                     {kImageHandle}});
    }
    c.push_back({"POSIX: a colon in the base name is a plain name",
                 {"fwsealcode", "-n", "sub/c:fw.bin"},
                 {},
                 [](FaultSystem& fs) { fs.addFile("sub/c:fw.bin", kImage); },
                 0,
                 "sub/c:fw.bin 10 sum32 37000000\n",
                 "",
                 {{"sub/c:fw.bin", kImage}, {"c:fw.bin.sum32[37000000]", kWhole}},
                 {"c:fw.bin.sum32", kAgainHandle, kImageHandle}});
    // The stamped name, the working name and ten bytes more, is held to the
    // limit of the directory's file system before anything is made: bytes
    // under POSIX, UTF-16 units under Windows. Each name is one at the
    // limit of 255 and one past it.
    const auto repeat = [](std::string_view piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) {
            text += piece;
        }
        return text;
    };
    struct LongName {
        const char* what;
        fwsealcode::platform::NameRules rules;
        std::string image;
        bool fits;
    };
    const auto posix = fwsealcode::platform::NameRules::Posix;
    const auto windows = fwsealcode::platform::NameRules::Windows;
    // The stamped name is the image's base name and 16 bytes (".sum32[", tag, "]").
    for (const LongName& name : {
             LongName{"ASCII", posix, repeat("a", 239), true},
             LongName{"ASCII", posix, repeat("a", 240), false},
             // 239 bytes, 81 UTF-16 units.
             LongName{"Chinese", posix, repeat("固", 79) + "ab", true},
             LongName{"Chinese", posix, repeat("固", 79) + "abc", false},
             LongName{"ASCII", windows, repeat("a", 239), true},
             LongName{"ASCII", windows, repeat("a", 240), false},
             // 478 and 480 bytes, 239 and 240 units.
             LongName{"two-byte", windows, repeat("\u00e9", 239), true},
             LongName{"two-byte", windows, repeat("\u00e9", 240), false},
             // Beyond U+FFFF: 4 bytes, 2 units each.
             LongName{"four-byte", windows, repeat("\U0001F600", 119) + "a", true},
             LongName{"four-byte", windows, repeat("\U0001F600", 120), false},
         }) {
        const std::string working = name.image + ".sum32";
        const std::string title = std::string(name.rules == posix ? "POSIX" : "Windows") +
                                  ": a stamped name " + (name.fits ? "at" : "one past") +
                                  " the limit, " + name.what;
        const auto faults = [name](FaultSystem& fs) {
            fs.setNameRules(name.rules);
            fs.addFile(name.image, kImage);
        };
        if (name.fits) {
            c.push_back({title + ", is made",
                         {"fwsealcode", "-n", name.image},
                         {},
                         faults,
                         0,
                         name.image + " 10 sum32 37000000\n",
                         "",
                         {{name.image, kImage}, {working + "[37000000]", kWhole}},
                         {working, kAgainHandle, kImageHandle}});
        } else {
            c.push_back({title + ", is refused before anything is made",
                         {"fwsealcode", "-n", name.image},
                         {},
                         faults,
                         2,
                         "",
                         panic("open " + working + ": error 36", "create the working file"),
                         {{name.image, kImage}},
                         {kImageHandle}});
        }
    }
    // The limit is the directory's file system's own, however short.
    c.push_back({"POSIX: a file system whose names end at 21 bytes refuses a stamped name of 22",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.setNameLimit(21); },
                 2,
                 "",
                 panic("open fw.bin.sum32: error 36", "create the working file"),
                 {},
                 {kImageHandle}});
    c.push_back({"whole image: the image cannot be opened again",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Open, 3, 24); },
                 2,
                 "",
                 panic("open fw.bin: error 24", "open the image again for the trailing word"),
                 {{kWork, kImage}},
                 firstTwo});
    c.push_back({"blocks: the image cannot be opened again",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Open, 3, 24); },
                 2,
                 "",
                 panic("open fw.bin: error 24", "open the image again for the trailing word"),
                 {{kWork, prefix(kBlocks, kBlocks.size() - 4)}},
                 firstTwo});

    // --- the working name --------------------------------------------------
    c.push_back({"an old file at the working name is replaced by a new one",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.addFile(kWork, "left by a crashed run"); },
                 0,
                 kBlocksReport,
                 "",
                 {{kBlocksStamped, kBlocks}},
                 stampedOrder});
    c.push_back({"the working name cannot be removed: nothing is touched",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     fs.addFile(kWork, "another user's");
                     fs.failNth(Op::Remove, 1, 1);
                 },
                 2,
                 "",
                 panic("open fw.bin.sum32: error 1", "create the working file"),
                 {{kWork, bytesOf("another user's")}},
                 {kImageHandle}});
    c.push_back({"the exclusive create fails after the removal",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Open, 2, fwsealcode::testing::kExists); },
                 2,
                 "",
                 panic("open fw.bin.sum32: error 17", "create the working file"),
                 {},
                 {kImageHandle}});
    c.push_back({"no lock to be had: the run goes on",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Lock, 1, 37); },
                 0,
                 kWholeReport,
                 "",
                 {{kWholeStamped, kWhole}},
                 stampedOrder});

    // --- the image changes between its two readings ------------------------
    // The working file keeps the first copy, with its block words, and gets
    // no trailing word; nothing is stamped.
    const std::string changed = panic("read fw.bin: the image changed between its two readings",
                                      "read the image again for the trailing word");
    const Bytes shorter = prefix(kImage, 9);
    const Bytes longer = kImage + hex("0B");
    const Bytes different = hex("0102030405060708090B");
    const std::vector<std::string> crcWholeArgs = {"fwsealcode", "-n", "fw.bin", "-t", "crc32"};
    const std::vector<std::string> crcBlockArgs = {"fwsealcode", "-n", "fw.bin", "-t",
                                                   "crc32",      "-s", "4"};
    const Bytes crcBlocks = modelUpgradeFile(kImage, 4, "crc32", false);
    struct Change {
        const char* what;
        Bytes image;
    };
    struct Mode {
        const char* what;
        std::vector<std::string> args;
        std::string work;
        Bytes firstCopy;
    };
    for (const Change& change :
         {Change{"shorter", shorter}, Change{"longer", longer}, Change{"different", different}}) {
        for (const Mode& mode :
             {Mode{"sum32 whole", kWholeArgs, kWork, kImage},
              Mode{"sum32 blocks", kBlockArgs, kWork, prefix(kBlocks, kBlocks.size() - 4)},
              Mode{"crc32 whole", crcWholeArgs, kCrcWork, kImage},
              Mode{"crc32 blocks", crcBlockArgs, kCrcWork,
                   prefix(crcBlocks, crcBlocks.size() - 4)}}) {
            const Bytes rebuilt = change.image;
            c.push_back({std::string(mode.what) + ": the second reading is " + change.what,
                         mode.args,
                         kImage,
                         [rebuilt](FaultSystem& fs) { fs.replaceOnOpen("fw.bin", 2, rebuilt); },
                         2,
                         "",
                         changed,
                         {{mode.work, mode.firstCopy}, {"fw.bin", rebuilt}},
                         allThree});
        }
    }
    // Reordered bytes keep their sum: only a kind that sees the order can
    // tell, and crc32 does.
    c.push_back(
        {"crc32: the second reading has the same bytes in another order",
         crcWholeArgs,
         kImage,
         [](FaultSystem& fs) { fs.replaceOnOpen("fw.bin", 2, hex("0201030405060708090A")); },
         2,
         "",
         changed,
         {{kCrcWork, kImage}, {"fw.bin", hex("0201030405060708090A")}},
         allThree});

    // --- reads of the copy -------------------------------------------------
    c.push_back({"blocks: the first read fails",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Read, 1, 5); },
                 2,
                 "",
                 panic("read fw.bin: error 5", "copy the image in blocks"),
                 {{kWork, {}}},
                 firstTwo});
    c.push_back({"blocks: the third read fails, two blocks and their words stay",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     readsOf(fs, 4);
                     fs.failNth(Op::Read, 3, 5);
                 },
                 2,
                 "",
                 panic("read fw.bin: error 5", "copy the image in blocks"),
                 {{kWork, hex("01020304 0000000A 05060708 0000001A")}},
                 firstTwo});
    c.push_back({"blocks: the read after the whole image fails",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Read, 2, 5); },
                 2,
                 "",
                 panic("read fw.bin: error 5", "copy the image in blocks"),
                 {{kWork, prefix(kBlocks, kBlocks.size() - 4)}},
                 firstTwo});
    c.push_back({"blocks: a read fails inside a block, the bytes read so far keep their word",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     readsOf(fs, 3);
                     fs.failNth(Op::Read, 3, 5);
                 },
                 2,
                 "",
                 panic("read fw.bin: error 5", "copy the image in blocks"),
                 {{kWork, hex("01020304 0000000A 0506 0000000B")}},
                 firstTwo});
    c.push_back({"blocks: a failing read that delivers bytes, the bytes come first",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     readsOf(fs, 3);
                     fs.failNth(Op::Read, 2, 5, true);
                 },
                 2,
                 "",
                 panic("read fw.bin: error 5", "copy the image in blocks"),
                 {{kWork, hex("01020304 0000000A 0506 0000000B")}},
                 firstTwo});
    // Small blocks: whole blocks of a read are sealed in one run, the block
    // that a read cuts apart goes on in the next read.
    const Bytes small = pattern(200);
    c.push_back(
        {"small blocks: a failing read after sealed runs and a cut block, all keep their "
         "words",
         {"fwsealcode", "-n", "fw.bin", "-t", "crc32", "-s", "16"},
         small,
         [](FaultSystem& fs) {
             readsOf(fs, 37);
             fs.failNth(Op::Read, 3, 5, true);
         },
         2,
         "",
         panic("read fw.bin: error 5", "copy the image in blocks"),
         {{kCrcWork,
           prefix(modelUpgradeFile(prefix(small, 111), 16, "crc32", false), 6 * 20 + 15 + 4)}},
         firstTwo});
    c.push_back({"one-byte blocks: a read fails after a few, every byte keeps its word",
                 {"fwsealcode", "-n", "fw.bin", "-e", "big", "-s", "1"},
                 small,
                 [](FaultSystem& fs) {
                     readsOf(fs, 7);
                     fs.failNth(Op::Read, 2, 5);
                 },
                 2,
                 "",
                 panic("read fw.bin: error 5", "copy the image in blocks"),
                 {{kWork, prefix(modelUpgradeFile(prefix(small, 7), 1, "sum32", true), 7 * 5)}},
                 firstTwo});
    c.push_back({"whole image: the first read fails",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Read, 1, 5); },
                 2,
                 "",
                 panic("read fw.bin: error 5", "copy the image"),
                 {{kWork, {}}},
                 firstTwo});
    c.push_back({"whole image: a read fails part-way, the bytes copied before stay",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     readsOf(fs, 4);
                     fs.failNth(Op::Read, 2, 5);
                 },
                 2,
                 "",
                 panic("read fw.bin: error 5", "copy the image"),
                 {{kWork, hex("01020304")}},
                 firstTwo});
    c.push_back({"whole image: a failing read that delivers bytes",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     readsOf(fs, 4);
                     fs.failNth(Op::Read, 2, 5, true);
                 },
                 2,
                 "",
                 panic("read fw.bin: error 5", "copy the image"),
                 {{kWork, hex("0102030405060708")}},
                 firstTwo});

    // --- the second reading ------------------------------------------------
    // Reads 1 and 2 copy (10 bytes, then the end); read 3 is the second reading.
    c.push_back({"whole image: the second reading fails",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Read, 3, 5); },
                 2,
                 "",
                 panic("read fw.bin: error 5", "read the image again for the trailing word"),
                 {{kWork, kImage}},
                 allThree});
    // Reads 1 to 4 copy in blocks of 4; 5 and 6 read the image again.
    c.push_back({"blocks: the second reading fails part-way",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     readsOf(fs, 4);
                     fs.failNth(Op::Read, 6, 5);
                 },
                 2,
                 "",
                 panic("read fw.bin: error 5", "read the image again for the trailing word"),
                 {{kWork, prefix(kBlocks, kBlocks.size() - 4)}},
                 allThree});

    // --- writes ------------------------------------------------------------
    // The copy goes out before the image is opened again, and the trailing
    // word in a write of its own.
    c.push_back({"a small image: the write of the copy fails",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Write, 1, 28); },
                 2,
                 "",
                 panic("write fw.bin.sum32: error 28", "write the working file"),
                 {{kWork, {}}},
                 firstTwo});
    c.push_back({"a small image: the trailing word's write fails",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Write, 2, 28); },
                 2,
                 "",
                 panic("write fw.bin.sum32: error 28", "write the working file"),
                 {{kWork, kImage}},
                 allThree});
    c.push_back({"blocks: the trailing word's write fails",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Write, 2, 28); },
                 2,
                 "",
                 panic("write fw.bin.sum32: error 28", "write the working file"),
                 {{kWork, prefix(kBlocks, kBlocks.size() - 4)}},
                 allThree});
    c.push_back({"one chunk: the first write fails",
                 kWholeArgs,
                 oneChunk,
                 [](FaultSystem& fs) { fs.failNth(Op::Write, 1, 28); },
                 2,
                 "",
                 panic("write fw.bin.sum32: error 28", "write the working file"),
                 {{kWork, {}}},
                 firstTwo});
    c.push_back({"one chunk: the trailing word's write fails",
                 kWholeArgs,
                 oneChunk,
                 [](FaultSystem& fs) { fs.failNth(Op::Write, 2, 28); },
                 2,
                 "",
                 panic("write fw.bin.sum32: error 28", "write the working file"),
                 {{kWork, oneChunk}},
                 allThree});
    c.push_back({"two chunks: a later write of the copy fails",
                 kWholeArgs,
                 twoChunks,
                 [](FaultSystem& fs) { fs.failNth(Op::Write, 2, 28); },
                 2,
                 "",
                 panic("write fw.bin.sum32: error 28", "write the working file"),
                 {{kWork, prefix(twoChunks, kChunkSize)}},
                 firstTwo});
    // Sealed blocks fill the output buffer as far as whole ones fit: 52428
    // blocks of 5 bytes, 262140 bytes, go out before the failing write.
    const std::size_t sealedFirstWrite = kChunkSize / 5 * 5;
    c.push_back({"one-byte blocks: the second write of the copy fails",
                 {"fwsealcode", "-n", "fw.bin", "-s", "1"},
                 oneChunk,
                 [](FaultSystem& fs) { fs.failNth(Op::Write, 2, 28); },
                 2,
                 "",
                 panic("write fw.bin.sum32: error 28", "write the working file"),
                 {{kWork, prefix(modelUpgradeFile(oneChunk, 1, "sum32", false), sealedFirstWrite)}},
                 firstTwo});
    c.push_back(
        {"blocks of one chunk: the write of the second block fails",
         {"fwsealcode", "-n", "fw.bin", "-s", twoChunksBlock},
         twoChunks,
         [](FaultSystem& fs) { fs.failNth(Op::Write, 3, 28); },
         2,
         "",
         panic("write fw.bin.sum32: error 28", "write the working file"),
         {{kWork, prefix(modelUpgradeFile(twoChunks, kChunkSize, "sum32", false), kChunkSize + 4)}},
         firstTwo});

    // --- the closing stage -------------------------------------------------
    // The report's size is the count of image bytes in the upgrade file,
    // whatever the image's path holds or tells once both readings are done.
    // Write 2 is the trailing word's, after both readings.
    c.push_back({"the image replaced after its readings: the report gives the bytes sealed",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     fs.beforeNth(Op::Write, 2, [&fs] { fs.addFile("fw.bin", "short"); });
                 },
                 0,
                 kBlocksReport,
                 "",
                 {{kBlocksStamped, kBlocks}, {"fw.bin", bytesOf("short")}},
                 stampedOrder});
    c.push_back({"the image's size cannot be told: the report gives the bytes sealed",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Size, 1, 5); },
                 0,
                 kWholeReport,
                 "",
                 {{kWholeStamped, kWhole}},
                 stampedOrder});
    c.push_back({"the close of the upgrade file fails: the rename is still tried",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Close, 1, 5); },
                 1,
                 kWholeReport + "close fw.bin.sum32: error 5\n",
                 "",
                 {{kWholeStamped, kWhole}},
                 stampedOrder});
    c.push_back(
        {"the rename fails: the working file stays",
         kBlockArgs,
         kImage,
         [](FaultSystem& fs) { fs.failNth(Op::Rename, 1, 18); },
         1,
         kBlocksReport + "重命名文件出错： rename fw.bin.sum32 fw.bin.sum32[00000037]: error 18\n",
         "",
         {{kWork, kBlocks}},
         stampedOrder});
    c.push_back(
        {"the stamped name is a directory",
         kWholeArgs,
         kImage,
         [](FaultSystem& fs) { fs.addDirectory(kWholeStamped); },
         1,
         kWholeReport + "重命名文件出错： rename fw.bin.sum32 fw.bin.sum32[37000000]: error 21\n",
         "",
         {{kWork, kWhole}},
         stampedOrder});
    c.push_back({"the flush of the upgrade file fails: reported as a failed close",
                 kBlockArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Flush, 1, 5); },
                 1,
                 kBlocksReport + "close fw.bin.sum32: error 5\n",
                 "",
                 {{kBlocksStamped, kBlocks}},
                 stampedOrder});
    c.push_back({"the directory sync after the rename fails",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.failNth(Op::Sync, 1, 5); },
                 1,
                 kWholeReport + "sync fw.bin.sum32[37000000]: error 5\n",
                 "",
                 {{kWholeStamped, kWhole}},
                 stampedOrder});
    c.push_back({"the close and the rename fail",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     fs.failNth(Op::Close, 1, 5);
                     fs.failNth(Op::Rename, 1, 18);
                 },
                 1,
                 kWholeReport + "close fw.bin.sum32: error 5\n" +
                     "重命名文件出错： rename fw.bin.sum32 fw.bin.sum32[37000000]: error 18\n",
                 "",
                 {{kWork, kWhole}},
                 stampedOrder});
    c.push_back({"failing closes of the images are ignored",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     fs.failNth(Op::Close, 2, 5);
                     fs.failNth(Op::Close, 3, 5);
                 },
                 0,
                 kWholeReport,
                 "",
                 {{kWholeStamped, kWhole}},
                 stampedOrder});
    c.push_back({"failing closes during an abort print nothing more",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) {
                     fs.failNth(Op::Read, 3, 5);
                     fs.failNth(Op::Close, 1, 9);
                     fs.failNth(Op::Close, 2, 9);
                     fs.failNth(Op::Close, 3, 9);
                 },
                 2,
                 "",
                 panic("read fw.bin: error 5", "read the image again for the trailing word"),
                 {{kWork, kImage}},
                 allThree});
    c.push_back({"an existing stamped file is replaced",
                 kWholeArgs,
                 kImage,
                 [](FaultSystem& fs) { fs.addFile(kWholeStamped, "old"); },
                 0,
                 kWholeReport,
                 "",
                 {{kWholeStamped, kWhole}},
                 stampedOrder});
    return c;
}

// The handle a name in Case::closes stands for.
// The image is the first name opened for reading; another name in the list
// is a working file's.
fwsealcode::platform::FileId handleNamed(const FaultSystem& fs, const std::string& name) {
    // Stays in use when a run opened nothing for reading, as when the image was missing or the
    // kind was refused.
    std::string image = "fw.bin";
    for (const Event& e : fs.events()) {
        // The first open for reading settles the image's name, which is how the rows with other
        // names, such as sub/c:fw.bin, can still use kImageHandle.
        if (e.kind == Event::Kind::OpenForReading) {
            image = e.name;
            break;
        }
    }
    if (name == kImageHandle) {
        return fs.handleOf(image, 1);
    }
    if (name == kAgainHandle) {
        // The image is opened twice under one name, so the two handles are told apart by the count
        // of the open: 1 for the copy, 2 for the second reading.
        return fs.handleOf(image, 2);
    }
    if (name != kWorkHandle) {
        // Any other text is taken as the file name itself, for working files that are not built on
        // fw.bin.
        return fs.handleOf(name);
    }
    // A result of -1 means that no handle was opened under that name. A run has one kind, so when
    // the sum32 name was not used the crc32 one is the only other candidate.
    const FileId sum32 = fs.handleOf(kWork);
    return sum32 != -1 ? sum32 : fs.handleOf(kCrcWork);
}

// How the build's two readings run.
enum class Form { OneAfterTheOther, Beside };

struct Row {
    Case c;
    Form form;
};

// Names the row in failure messages instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.c.title << (row.form == Form::Beside ? " (beside)" : "");
}

std::vector<Row> rows(Form form) {
    std::vector<Row> all;
    for (const Case& c : cases()) {
        all.push_back({c, form});
    }
    return all;
}

class FaultTable : public ::testing::TestWithParam<Row> {};

// The run leaves exactly what the row says: the status, both streams, the
// files, the closes in their order, no handle open and no lock held.
TEST_P(FaultTable, Leaves) {
    const Case& c = GetParam().c;
    const Form form = GetParam().form;
    FaultSystem fs;
    fs.setProcessors(form == Form::Beside ? 2 : 1);
    if (!c.image.empty()) {
        fs.addFile("fw.bin", c.image);
    }
    if (c.faults) {
        c.faults(fs);
    }
    const int status = fwsealcode::cli::runTool(fs, c.args);
    SCOPED_TRACE(fs.describe().substr(0, 4000));

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fs.standardOutput(), c.out);
    EXPECT_EQ(fs.standardError(), c.err);

    Files expected = c.filesLeft;
    if (!c.image.empty() && !expected.contains("fw.bin")) {
        expected["fw.bin"] = c.image;
    }
    for (const auto& [name, bytes] : fs.files()) {
        const auto want = expected.find(name);
        if (want == expected.end()) {
            ADD_FAILURE() << "unexpected file " << name << " (" << bytes.size() << " bytes)";
        } else if (bytes != want->second) {
            ADD_FAILURE() << name << ": " << bytes.size() << " bytes, expected "
                          << want->second.size();
        }
    }
    for (const auto& [name, bytes] : expected) {
        EXPECT_TRUE(fs.hasFile(name)) << "missing " << name;
    }

    std::vector<fwsealcode::platform::FileId> wantCloses;
    for (const std::string& name : c.closes) {
        wantCloses.push_back(handleNamed(fs, name));
    }
    EXPECT_EQ(fs.closedHandles(), wantCloses);
    EXPECT_TRUE(fs.openHandles().empty());
    EXPECT_FALSE(fs.lockHeld()) << "the lock of the directory outlives the run";

    // Every close runs before the abort message goes out.
    const std::size_t firstError = fs.firstIndexOf(Event::Kind::StandardError);
    for (std::size_t i = firstError; i < fs.events().size(); ++i) {
        EXPECT_NE(fs.events()[i].kind, Event::Kind::Close) << "a close after standard error";
    }

    // Beside: the second reading was started once the working file was
    // made, and only then; one after the other, never.
    const bool made = std::any_of(fs.events().begin(), fs.events().end(), [](const Event& e) {
        return e.kind == Event::Kind::CreateNew && e.error == 0;
    });
    const std::size_t started = fs.firstIndexOf(Event::Kind::StartBeside);
    if (form == Form::Beside && made) {
        ASSERT_LT(started, fs.events().size()) << "the second reading never went beside";
        EXPECT_GT(started, fs.firstIndexOf(Event::Kind::CreateNew));
    } else {
        EXPECT_EQ(started, fs.events().size());
    }
}

// Every failure point with the two readings in turn, then beside: CTest
// names them InTurn/FaultTable.Leaves/ROW and Beside/FaultTable.Leaves/ROW.
std::string rowName(const ::testing::TestParamInfo<Row>& param) {
    return fwsealcode::testing::shortCaseName(param.index, param.param.c.title, 31);
}
INSTANTIATE_TEST_SUITE_P(InTurn, FaultTable, ::testing::ValuesIn(rows(Form::OneAfterTheOther)),
                         rowName);
INSTANTIATE_TEST_SUITE_P(Beside, FaultTable, ::testing::ValuesIn(rows(Form::Beside)), rowName);

// The closing stage in order: the close of the upgrade file, then the rename,
// even though the close failed; then the report line and the close's error
// line, in that order, once the lock is let go of.
TEST(FaultOrder, AFailedCloseIsFollowedByTheRename) {
    FaultSystem fs;
    fs.addFile("fw.bin", kImage);
    fs.failNth(Op::Close, 1, 5);
    // The status is 1 and not 0 because of the failed close. ASSERT ends the test here, since the
    // order of events means little if the run took another path.
    ASSERT_EQ(fwsealcode::cli::runTool(fs, kWholeArgs), 1);
    std::vector<Event::Kind> tail;
    for (const Event& e : fs.events()) {
        // Only these four kinds are kept, so the reads, writes, flushes and syncs in between do
        // not matter to the order checked below.
        if (e.kind == Event::Kind::Close || e.kind == Event::Kind::Rename ||
            e.kind == Event::Kind::Unlock || e.kind == Event::Kind::StandardOutput) {
            tail.push_back(e.kind);
        }
    }
    const std::vector<Event::Kind> expected = {
        Event::Kind::Close,           // the upgrade file, failing
        Event::Kind::Rename,          // still tried
        Event::Kind::Unlock,          // before anything is printed
        Event::Kind::StandardOutput,  // the report line
        Event::Kind::StandardOutput,  // the close's error line
        Event::Kind::Close,           // the image, second handle
        Event::Kind::Close,           // the image, first handle
    };
    EXPECT_EQ(tail, expected) << fs.describe();
    EXPECT_EQ(fs.standardOutput(),
              "fw.bin 10 sum32 37000000\nclose " + std::string(kWork) + ": error 5\n");
    // The rename event carries the name that is moved, so this shows that the working file was the
    // source.
    EXPECT_EQ(fs.events()[fs.firstIndexOf(Event::Kind::Rename)].name, kWork);
}

// The lock is taken before the working name is touched and let go of only
// once the stamped name is on stable storage; the data is flushed before the
// close.
TEST(FaultOrder, LockCoversWorkingNameUntilTheRenameIsDurable) {
    FaultSystem fs;
    fs.addFile("fw.bin", kImage);
    ASSERT_EQ(fwsealcode::cli::runTool(fs, kBlockArgs), 0) << fs.describe();
    const FileId working = fs.handleOf(kWork);
    std::vector<Event::Kind> order;
    for (const Event& e : fs.events()) {
        switch (e.kind) {
            case Event::Kind::Lock:
            case Event::Kind::Remove:
            case Event::Kind::CreateNew:
            case Event::Kind::Rename:
            case Event::Kind::SyncDirectory:
            case Event::Kind::Unlock:
            case Event::Kind::StandardOutput:
                order.push_back(e.kind);
                break;
            case Event::Kind::Flush:
            case Event::Kind::Close:
                if (e.file == working) {
                    order.push_back(e.kind);
                }
                break;
            default:
                break;
        }
    }
    // The report line comes after the lock is let go of: a standard output
    // that does not drain holds up no other run in the directory.
    const std::vector<Event::Kind> expected = {
        Event::Kind::Lock,          Event::Kind::Remove, Event::Kind::CreateNew,
        Event::Kind::Flush,         Event::Kind::Close,  Event::Kind::Rename,
        Event::Kind::SyncDirectory, Event::Kind::Unlock, Event::Kind::StandardOutput,
    };
    EXPECT_EQ(order, expected) << fs.describe();
    EXPECT_EQ(fs.events()[fs.firstIndexOf(Event::Kind::Lock)].name, ".");
    EXPECT_EQ(fs.events()[fs.firstIndexOf(Event::Kind::SyncDirectory)].name, ".");
    // Whether the working name is the image's own file is asked under the
    // lock too: on Windows the question opens the name.
    EXPECT_GT(fs.firstIndexOf(Event::Kind::Look), fs.firstIndexOf(Event::Kind::Lock));
}

// However the reads cut the image, the file comes out the same.
TEST(ShortReads, GiveTheExactLayout) {
    // Long enough for many blocks and for reads that cut them in many places.
    const Bytes image = pattern(1000);
    struct Mode {
        std::vector<std::string> args;
        // The block size handed to the model, where 0 stands for whole-image mode. It has to agree
        // with the -s value in args.
        std::size_t block;
        bool big;
    };
    // The sizes cover the ends of the layout for 1000 bytes: 64 leaves a last block of 40, 7
    // leaves one of 6, 1000 is exactly one block, and 1001 is larger than the image, so the single
    // block is short.
    const std::vector<Mode> modes = {
        {{"fwsealcode", "-n", "fw.bin"}, 0, false},
        {{"fwsealcode", "-n", "fw.bin", "-s", "64", "-e", "big"}, 64, true},
        {{"fwsealcode", "-n", "fw.bin", "-s", "7"}, 7, false},
        {{"fwsealcode", "-n", "fw.bin", "-s", "1000"}, 1000, false},
        {{"fwsealcode", "-n", "fw.bin", "-s", "1001"}, 1001, false},
    };
    struct Reads {
        const char* title;
        // Returns the cap for the next read. Null leaves the reads uncapped.
        std::function<std::size_t(std::size_t, int)> cap;
        // Chooses whether the end of the image is reported together with the last bytes or by a
        // read of its own. A reader that drops the bytes when it sees the end would lose the tail.
        bool endWithLastBytes;
    };
    // The fixed seed makes a failure repeatable with the same standard library. The distribution's
    // mapping is left to the implementation, so another library may cut the reads elsewhere.
    std::mt19937 random(20240521);
    // The range includes 0, so a read may be capped to nothing. The full layout is still expected,
    // so such a read must not be taken for the end of the image.
    std::uniform_int_distribution<std::size_t> shortCount(0, 97);
    // Both random entries hold references to the same generator and distribution, so they must not
    // outlive this test. The generator runs on from one mode to the next, which gives each run new
    // cuts, and a new mode in the list shifts the cuts of those after it.
    const std::vector<Reads> reads = {
        {"one byte at a time", [](std::size_t, int) { return std::size_t{1}; }, false},
        {"random short counts", [&](std::size_t, int) { return shortCount(random); }, false},
        {"random counts, the end with the last bytes",
         [&](std::size_t, int) { return shortCount(random); }, true},
        {"whole reads, the end with the last bytes", nullptr, true},
    };
    for (const Mode& mode : modes) {
        // Worked out once per mode, outside the inner loop: the result depends on the image and
        // the arguments alone, and that independence from the reads is what the test is about.
        const Bytes expected = modelUpgradeFile(image, mode.block, "sum32", mode.big);
        const std::string tag = modelTag(expected);
        for (const Reads& r : reads) {
            SCOPED_TRACE(std::string(r.title) + ", block " + std::to_string(mode.block));
            FaultSystem fs;
            fs.addFile("fw.bin", image);
            if (r.cap) {
                fs.capReads(r.cap);
            }
            fs.reportEndWithLastBytes(r.endWithLastBytes);
            ASSERT_EQ(fwsealcode::cli::runTool(fs, mode.args), 0) << fs.standardError();
            EXPECT_EQ(fs.standardOutput(), "fw.bin 1000 sum32 " + tag + "\n");
            EXPECT_EQ(fs.file("fw.bin.sum32[" + tag + "]"), expected);
            // The two files are the image and the stamped upgrade file, so the working name must
            // have been renamed away.
            EXPECT_EQ(fs.files().size(), 2U);
        }
    }
}

// --- the second reading beside the copy --------------------------------
// With the fake running the second reading at once, before the copy's first
// read, its failures come first in time; the build still tells them only
// after the copy has ended and reached the file, and a failing copy wins.
struct BesideCase {
    std::string title;
    std::vector<std::string> args;
    BesideRun run;
    std::function<void(FaultSystem&)> faults;
    int status;
    std::string err;
    Bytes workingLeft;  // what the working file holds afterwards
    std::vector<std::string> closes;
};

class BesideTable : public ::testing::TestWithParam<BesideCase> {};

void PrintTo(const BesideCase& c, std::ostream* os) {
    *os << c.title;
}

std::vector<BesideCase> besideCases() {
    const std::vector<std::string> allThree = {kAgainHandle, kWorkHandle, kImageHandle};
    const std::vector<std::string> firstTwo = {kWorkHandle, kImageHandle};
    const std::string copyFails = panic("read fw.bin: error 7", "copy the image");
    const std::string blocksFail = panic("read fw.bin: error 7", "copy the image in blocks");
    const std::string againFails =
        panic("read fw.bin: error 5", "read the image again for the trailing word");
    const std::string reopenFails =
        panic("open fw.bin: error 24", "open the image again for the trailing word");
    const Bytes blocksCopy = prefix(kBlocks, kBlocks.size() - 4);
    return {
        // Read 1 is the second reading's, read 2 the copy's first.
        {"whole image: both readings fail, the copy's failure is told",
         kWholeArgs,
         BesideRun::AtStart,
         [](FaultSystem& fs) {
             fs.failNth(Op::Read, 1, 5);
             fs.failNth(Op::Read, 2, 7);
         },
         2,
         copyFails,
         {},
         allThree},
        {"blocks: both readings fail, the copy's failure is told", kBlockArgs, BesideRun::AtStart,
         [](FaultSystem& fs) {
             readsOf(fs, 4);
             fs.failNth(Op::Read, 1, 5);
             fs.failNth(Op::Read, 4, 7);
         },
         2, blocksFail, hex("01020304 0000000A 05060708 0000001A"), allThree},
        {"whole image: the second reading fails first, told after the whole copy", kWholeArgs,
         BesideRun::AtStart, [](FaultSystem& fs) { fs.failNth(Op::Read, 1, 5); }, 2, againFails,
         kImage, allThree},
        {"blocks: the second reading fails first, told after the whole copy", kBlockArgs,
         BesideRun::AtStart, [](FaultSystem& fs) { fs.failNth(Op::Read, 1, 5); }, 2, againFails,
         blocksCopy, allThree},
        {"the image cannot be opened again, told after the whole copy", kBlockArgs,
         BesideRun::AtStart, [](FaultSystem& fs) { fs.failNth(Op::Open, 3, 24); }, 2, reopenFails,
         blocksCopy, firstTwo},
        {"the image cannot be opened again and the copy fails: the copy's failure",
         kWholeArgs,
         BesideRun::AtStart,
         [](FaultSystem& fs) {
             fs.failNth(Op::Open, 3, 24);
             fs.failNth(Op::Read, 1, 7);
         },
         2,
         copyFails,
         {},
         firstTwo},
        {"the copy's write fails after the second reading failed: the write is told",
         kWholeArgs,
         BesideRun::AtStart,
         [](FaultSystem& fs) {
             fs.failNth(Op::Read, 1, 5);
             fs.failNth(Op::Write, 1, 28);
         },
         2,
         panic("write fw.bin.sum32: error 28", "write the working file"),
         {},
         allThree},
        // The copy fails while the second reading has not run: it is stopped
        // unrun, and no second handle is ever opened.
        {"the copy fails, the second reading is stopped before it ran",
         kWholeArgs,
         BesideRun::AtWait,
         [](FaultSystem& fs) { fs.failNth(Op::Read, 1, 7); },
         2,
         copyFails,
         {},
         firstTwo},
        // No thread to be had: the second reading runs after the copy, on the
        // build's own thread.
        {"no thread: the build reads again after the copy",
         kBlockArgs,
         BesideRun::Refused,
         nullptr,
         0,
         "",
         kBlocks,
         {}},
        {"no thread: the second reading fails after the copy", kBlockArgs, BesideRun::Refused,
         [](FaultSystem& fs) { fs.failNth(Op::Read, 3, 5); }, 2, againFails, blocksCopy, allThree},
    };
}

TEST_P(BesideTable, TellsTheCopyFirst) {
    const BesideCase& c = GetParam();
    FaultSystem fs;
    fs.addFile("fw.bin", kImage);
    fs.setProcessors(2);
    fs.runBeside(c.run);
    if (c.faults) {
        c.faults(fs);
    }
    const int status = fwsealcode::cli::runTool(fs, c.args);
    SCOPED_TRACE(fs.describe());
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fs.standardError(), c.err);
    if (c.status == 0) {
        EXPECT_EQ(fs.standardOutput(), kBlocksReport);
        EXPECT_EQ(fs.file(kBlocksStamped), c.workingLeft);
        EXPECT_FALSE(fs.hasFile(kWork));
    } else {
        EXPECT_EQ(fs.standardOutput(), "");
        EXPECT_EQ(fs.file(kWork), c.workingLeft);
        std::vector<FileId> wantCloses;
        for (const std::string& name : c.closes) {
            wantCloses.push_back(handleNamed(fs, name));
        }
        EXPECT_EQ(fs.closedHandles(), wantCloses);
    }
    EXPECT_EQ(fs.file("fw.bin").has_value(), true);
    EXPECT_TRUE(fs.openHandles().empty());
    EXPECT_FALSE(fs.lockHeld());
    // Started once, after the working file was made; waited for at most once.
    const auto count = [&](Event::Kind kind) {
        return std::count_if(fs.events().begin(), fs.events().end(),
                             [kind](const Event& e) { return e.kind == kind; });
    };
    EXPECT_EQ(count(Event::Kind::StartBeside), 1);
    EXPECT_LE(count(Event::Kind::WaitBeside), 1);
    EXPECT_GT(fs.firstIndexOf(Event::Kind::StartBeside), fs.firstIndexOf(Event::Kind::CreateNew));
}

INSTANTIATE_TEST_SUITE_P(Row, BesideTable, ::testing::ValuesIn(besideCases()),
                         [](const ::testing::TestParamInfo<BesideCase>& param) {
                             return fwsealcode::testing::shortCaseName(param.index,
                                                                       param.param.title, 22);
                         });

// The second reading really beside the copy: it is opened, and reads the
// whole image, before the copy's first read.
TEST(SecondReadingBeside, RunsOnItsOwnHandleWhileTheCopyRuns) {
    FaultSystem fs;
    fs.addFile("fw.bin", kImage);
    fs.setProcessors(2);
    fs.runBeside(BesideRun::AtStart);
    ASSERT_EQ(fwsealcode::cli::runTool(fs, kWholeArgs), 0) << fs.describe();
    const FileId first = fs.handleOf("fw.bin", 1);
    const FileId again = fs.handleOf("fw.bin", 2);
    std::vector<FileId> readers;
    for (const Event& e : fs.events()) {
        if (e.kind == Event::Kind::Read) {
            readers.push_back(e.file);
        }
    }
    EXPECT_EQ(readers, (std::vector<FileId>{again, again, first, first})) << fs.describe();
    EXPECT_EQ(fs.file(kWholeStamped), kWhole);
}

// One processor, or an image that is no file of bytes (a FIFO, a device):
// the readings follow each other as they always did.
TEST(SecondReadingBeside, NotForOneProcessorOrANonRegularImage) {
    for (const bool fifo : {false, true}) {
        FaultSystem fs;
        fs.addFile("fw.bin", kImage);
        fs.setProcessors(fifo ? 3 : 1);
        if (fifo) {
            fs.setType("fw.bin", fwsealcode::platform::FileType::Other);
        }
        ASSERT_EQ(fwsealcode::cli::runTool(fs, kWholeArgs), 0) << fs.describe();
        EXPECT_EQ(fs.firstIndexOf(Event::Kind::StartBeside), fs.events().size());
        EXPECT_EQ(fs.file(kWholeStamped), kWhole);
    }
}

// On a real thread, with a failure of the copy part-way through a large
// image: the thread is stopped and waited for, every handle closed, and the
// copy made so far left as it is.
TEST(SecondReadingBeside, OnAThreadAFailingCopyStopsAndJoinsIt) {
    const Bytes image = pattern(4 * kChunkSize + 17);
    for (const int failingWrite : {1, 2, 3}) {
        FaultSystem fs;
        fs.addFile("fw.bin", image);
        fs.setProcessors(2);
        fs.runBeside(BesideRun::OnThread);
        fs.capReads([](std::size_t, int) { return std::size_t{4096}; });
        fs.failNth(Op::Write, failingWrite, 28);
        EXPECT_EQ(fwsealcode::cli::runTool(fs, kWholeArgs), 2);
        EXPECT_EQ(fs.standardError(),
                  panic("write fw.bin.sum32: error 28", "write the working file"));
        EXPECT_EQ(fs.file(kWork),
                  prefix(image, static_cast<std::size_t>(failingWrite - 1) * kChunkSize));
        EXPECT_TRUE(fs.openHandles().empty()) << fs.describe().substr(0, 2000);
        EXPECT_FALSE(fs.lockHeld());
        // The working file closes after the second handle, whenever that opened.
        const std::vector<FileId> closed = fs.closedHandles();
        ASSERT_FALSE(closed.empty());
        EXPECT_EQ(closed.back(), fs.handleOf("fw.bin", 1));
    }
}

// Holds the calling thread until `ready` holds, or for at most ten seconds.
void waitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The copy fails while the second reading waits beside it for the copy to
// get ahead: the build ends the second reading itself, as when the copy
// ends, since its handle only joins it; a second reading left waiting would
// keep the run, and the directory's lock, for ever (the fake's handle ends
// the test program after kBesideBound instead). The second reading opens
// the image only once the copy has begun, and the copy's first read waits
// until it has: the second reading then waits, and never reads.
TEST(SecondReadingBeside, CopyFailingWhileItWaitsEndsIt) {
    const Bytes image = pattern(3 * kChunkSize);
    struct Failing {
        const char* title;
        std::vector<std::string> args;
        Op op;
        std::string err;
    };
    for (const Failing& row : {
             Failing{"whole image, a read fails", kWholeArgs, Op::Read,
                     panic("read fw.bin: error 7", "copy the image")},
             Failing{"blocks, a read fails", kBlockArgs, Op::Read,
                     panic("read fw.bin: error 7", "copy the image in blocks")},
             Failing{"whole image, a write fails", kWholeArgs, Op::Write,
                     panic("write fw.bin.sum32: error 7", "write the working file")},
             Failing{"blocks, a write fails", kBlockArgs, Op::Write,
                     panic("write fw.bin.sum32: error 7", "write the working file")},
         }) {
        SCOPED_TRACE(row.title);
        FaultSystem fs;
        fs.addFile("fw.bin", image);
        fs.setProcessors(2);
        fs.runBeside(BesideRun::OnThread);
        fs.capReads([](std::size_t, int) { return std::size_t{4096}; });
        std::atomic<bool> copyBegun{false};
        // Open 3 is the second reading's (after the image's and the working file's).
        fs.beforeNth(Op::Open, 3, [&] { waitUntil([&] { return copyBegun.load(); }); });
        fs.beforeNth(Op::Read, 1, [&] {
            copyBegun = true;
            waitUntil([&] { return fs.handleOf("fw.bin", 2) != -1; });
            // Time to go from its open into the wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        fs.failNth(row.op, 1, 7);
        EXPECT_EQ(fwsealcode::cli::runTool(fs, row.args), 2);
        const std::string events = fs.describe();
        EXPECT_EQ(fs.standardError(), row.err);
        // It opened the image, and waited instead of reading.
        ASSERT_NE(fs.handleOf("fw.bin", 2), -1) << events.substr(0, 2000);
        for (const Event& e : fs.events()) {
            if (e.kind == Event::Kind::Read) {
                EXPECT_EQ(e.file, fs.handleOf("fw.bin", 1));
            }
        }
        EXPECT_TRUE(fs.openHandles().empty());
        EXPECT_FALSE(fs.lockHeld());
    }
}

}  // namespace
