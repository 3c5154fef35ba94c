// SPDX-License-Identifier: MIT
// fwsealcheck --json through the whole tool on a file system in memory: the
// object of every kind of verdict, failure and search, to the byte; the
// status that the lines would give; and nothing on standard error.
#include "fwsealcheck/cli/json_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fwsealcheck/cli/front_end.hpp"
#include "support/fault_system.hpp"
#include "support/upgrade_model.hpp"

namespace {

using fwsealcode::checker::runChecker;
using fwsealcode::testing::Bytes;
using fwsealcode::testing::FaultSystem;
using fwsealcode::testing::modelUpgradeFile;
using fwsealcode::testing::Op;

const Bytes kTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// 01020304 0000000A 05060708 0000001A 090A 00000013 00000037
const Bytes kSum32Big4 = modelUpgradeFile(kTen, 4, "sum32", true);

Bytes with(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

struct Row {
    std::string what;
    std::string name;
    Bytes file;
    std::vector<std::string> args;  // the FILE behind them
    std::string object;             // without its line end
    Op failOp = Op::Open;
    int failNth = 0;  // the call of failOp (from 1) that fails with error 5, if any
};

Outcome run(const Row& row, bool json) {
    FaultSystem system;
    if (!row.file.empty()) {
        system.addFile(row.name, row.file);
    }
    if (row.failNth != 0) {
        system.failNth(row.failOp, row.failNth, 5);
    }
    std::vector<std::string> args = {"fwsealcheck"};
    if (json) {
        args.emplace_back("--json");
    }
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(row.name);
    const int status = runChecker(system, args);
    return {status, system.standardOutput(), system.standardError()};
}

const std::string kBig4Given =
    R"("options":{"kind":"sum32","endian":"big","block":4},)"
    R"("options_from":{"kind":"given","endian":"given","block":"given"},)";

TEST(CheckerJsonReport, OneObjectPerFileWithAllTheLinesSay) {
    const std::vector<std::string> all = {"-t", "sum32", "-e", "big", "-s", "4"};
    const std::vector<Row> rows = {
        {"good, stamped, kind from the name",
         "fw.bin.sum32[00000037]",
         kSum32Big4,
         {"-e", "big", "-s", "4"},
         R"({"file":"fw.bin.sum32[00000037]","mode":"check",)"
         R"("options":{"kind":"sum32","endian":"big","block":4},)"
         R"("options_from":{"kind":"name","endian":"given","block":"given"},)"
         R"("verdict":"ok","reason":null,"failure":null,"tag":"00000037",)"
         R"("stamp":{"kind":"sum32","tag":"00000037"},"error":null,"extract":null,)"
         R"("search":null})"},
        {"bad block word, every option given", "fw.upg", with(kSum32Big4, 7, 0x0B), all,
         R"({"file":"fw.upg","mode":"check",)" + kBig4Given +
             R"("verdict":"bad","reason":"block 0 at image offset 0: word at file offset 4 is )"
             R"(0000000b, computed 0000000a","failure":{"what":"block","block":0,)"
             R"("image_offset":0,"file_offset":4,"found":"0000000b","computed":"0000000a"},)"
             R"("tag":null,"stamp":null,"error":null,"extract":null,"search":null})"},
        {"bad trailing word, defaults: the search finds the way",
         "a: \"b\"\n.upg",
         kSum32Big4,
         {},
         R"({"file":"a: \"b\"\n.upg","mode":"check",)"
         R"("options":{"kind":"sum32","endian":"little","block":0},)"
         R"("options_from":{"kind":"default","endian":"default","block":"default"},)"
         R"("verdict":"bad","reason":"trailing word at file offset 22 is 37000000, computed )"
         R"(0000006e","failure":{"what":"trailing_word","file_offset":22,"found":"37000000",)"
         R"("computed":"0000006e"},"tag":null,"stamp":null,"error":null,"extract":null,)"
         R"("search":{"ways":[{"kind":"sum32","endian":"big","block":4,"block_to":4,)"
         R"("options_text":"-t sum32 -e big -s 4"}],"too_many":false,"name_fits_no_way":false,"error":null}})"},
        {"length no image gives", "fw.upg", Bytes(kSum32Big4.begin(), kSum32Big4.end() - 2), all,
         R"({"file":"fw.upg","mode":"check",)" + kBig4Given +
             R"("verdict":"bad","reason":"length 24: no image gives a file of this length in )"
             R"(blocks of 4 bytes","failure":{"what":"length","length":24},"tag":null,)"
             R"("stamp":null,"error":null,"extract":null,"search":null})"},
        {"name tag: the bytes verify, no search",
         "fw.bin.sum32[00000038]",
         kSum32Big4,
         {"-e", "big", "-s", "4"},
         R"({"file":"fw.bin.sum32[00000038]","mode":"check",)"
         R"("options":{"kind":"sum32","endian":"big","block":4},)"
         R"("options_from":{"kind":"name","endian":"given","block":"given"},)"
         R"("verdict":"bad","reason":"name tag 00000038, trailing word 00000037",)"
         R"("failure":{"what":"name_tag","name_tag":"00000038","trailing_word":"00000037"},)"
         R"("tag":"00000037","stamp":{"kind":"sum32","tag":"00000038"},"error":null,)"
         R"("extract":null,"search":null})"},
        {"name of the other kind: unread, no tag", "fw.bin.crc32[00000037]", kSum32Big4, all,
         R"({"file":"fw.bin.crc32[00000037]","mode":"check",)" + kBig4Given +
             R"("verdict":"bad","reason":"name is stamped crc32, checked as sum32",)"
             R"("failure":{"what":"name_kind","name_kind":"crc32","checked_as":"sum32"},)"
             R"("tag":null,"stamp":{"kind":"crc32","tag":"00000037"},"error":null,)"
             R"("extract":null,"search":null})"},
        {"verifies in no way",
         "f",
         Bytes{1, 2, 3, 4, 5},
         {"-t", "crc32"},
         R"({"file":"f","mode":"check",)"
         R"("options":{"kind":"crc32","endian":"little","block":0},)"
         R"("options_from":{"kind":"given","endian":"default","block":"default"},)"
         R"("verdict":"bad","reason":"trailing word at file offset 1 is 05040302, computed )"
         R"(a505df1b","failure":{"what":"trailing_word","file_offset":1,"found":"05040302",)"
         R"("computed":"a505df1b"},"tag":null,"stamp":null,"error":null,"extract":null,)"
         R"("search":{"ways":[],"too_many":false,"name_fits_no_way":false,"error":null}})"},
        {"missing file",
         "missing",
         {},
         all,
         R"({"file":"missing","mode":"check",)" + kBig4Given +
             R"("verdict":"error","reason":null,"failure":null,"tag":null,"stamp":null,)"
             R"("error":{"operation":"open","path":"missing","message":"error 2"},)"
             R"("extract":null,"search":null})"},
        {"a failed read", "fw.upg", kSum32Big4, all,
         R"({"file":"fw.upg","mode":"check",)" + kBig4Given +
             R"("verdict":"error","reason":null,"failure":null,"tag":null,"stamp":null,)"
             R"("error":{"operation":"read","path":"fw.upg","message":"error 5"},)"
             R"("extract":null,"search":null})",
         Op::Read, 1},
        // The check opens the file twice (its pass, the library's); the
        // search's open fails, and the object says so.
        {"the search cannot open",
         "fw.upg",
         kSum32Big4,
         {"-e", "big"},
         R"({"file":"fw.upg","mode":"check",)"
         R"("options":{"kind":"sum32","endian":"big","block":0},)"
         R"("options_from":{"kind":"default","endian":"given","block":"default"},)"
         R"("verdict":"bad","reason":"trailing word at file offset 22 is 00000037, computed )"
         R"(0000006e","failure":{"what":"trailing_word","file_offset":22,"found":"00000037",)"
         R"("computed":"0000006e"},"tag":null,"stamp":null,"error":null,"extract":null,)"
         R"("search":{"ways":[],"too_many":false,"name_fits_no_way":false,)"
         R"("error":{"operation":"open","path":"fw.upg","message":"error 5"}}})",
         Op::Open,
         3},
        {"extract written",
         "fw.upg",
         kSum32Big4,
         {"-t", "sum32", "-e", "big", "-s", "4", "-x", "out\\image.bin"},
         R"({"file":"fw.upg","mode":"check",)" + kBig4Given +
             R"("verdict":"ok","reason":null,"failure":null,"tag":"00000037","stamp":null,)"
             R"("error":null,"extract":{"to":"out\\image.bin","written":true},"search":null})"},
        {"extract that fails to write",
         "fw.upg",
         kSum32Big4,
         {"-t", "sum32", "-e", "big", "-s", "4", "-x", "image.bin"},
         R"({"file":"fw.upg","mode":"check",)" + kBig4Given +
             R"("verdict":"error","reason":null,"failure":null,"tag":null,"stamp":null,)"
             R"("error":{"operation":"write","path":"image.bin.part","message":"error 5"},)"
             R"("extract":{"to":"image.bin","written":false},"search":null})",
         Op::Write,
         1},
        {"detect, one way",
         "fw.upg",
         kSum32Big4,
         {"--detect"},
         R"({"file":"fw.upg","mode":"detect","verdict":"ok","reason":null,)"
         R"("ways":[{"kind":"sum32","endian":"big","block":4,"block_to":4,)"
         R"("options_text":"-t sum32 -e big -s 4"}],"error":null})"},
        // One block holds the 1-byte image: every block size.
        {"detect, a range",
         "f",
         modelUpgradeFile(Bytes{5}, 2, "sum32", false),
         {"-d"},
         R"({"file":"f","mode":"detect","verdict":"ok","reason":null,"ways":[)"
         R"({"kind":"sum32","endian":"little","block":1,"block_to":2147483647,)"
         R"("options_text":"-t sum32 -e little -s 1"}],"error":null})"},
        // Eight zero bytes: a zero image whole, its word 0 in either order.
        {"detect, two ways",
         "f",
         Bytes(8, 0),
         {"-d"},
         R"({"file":"f","mode":"detect","verdict":"ok","reason":null,"ways":[)"
         R"({"kind":"sum32","endian":"little","block":0,"block_to":0,)"
         R"("options_text":"-t sum32 -e little -s 0"},)"
         R"({"kind":"sum32","endian":"big","block":0,"block_to":0,)"
         R"("options_text":"-t sum32 -e big -s 0"}],"error":null})"},
        {"detect, no way",
         "f",
         Bytes{1, 2, 3, 4, 5},
         {"-d"},
         R"({"file":"f","mode":"detect","verdict":"bad",)"
         R"("reason":"no kind, byte order and block size verify it","ways":[],"error":null})"},
        {"detect, too many ways",
         "zeros",
         Bytes(8 * 1024 * 1024, 0),
         {"-d"},
         R"({"file":"zeros","mode":"detect","verdict":"too_many",)"
         R"("reason":"verifies in too many ways to list them all; check it with -t, -e and -s",)"
         R"("ways":[],"error":null})"},
        {"detect, missing",
         "missing",
         {},
         {"-d"},
         R"({"file":"missing","mode":"detect","verdict":"error","reason":null,"ways":[],)"
         R"("error":{"operation":"open","path":"missing","message":"error 2"}})"},
    };
    for (const Row& row : rows) {
        const Outcome json = run(row, true);
        EXPECT_EQ(json.out, row.object + "\n") << row.what;
        EXPECT_EQ(json.err, "") << row.what;
        // The status is what the lines give, and so is the reason.
        const Outcome lines = run(row, false);
        EXPECT_EQ(json.status, lines.status) << row.what;
        const std::size_t reason = row.object.find(R"("reason":")");
        if (reason != std::string::npos &&
            row.object.find(R"("mode":"check")") != std::string::npos) {
            const std::size_t from = reason + 10;
            const std::string text = row.object.substr(from, row.object.find('"', from) - from);
            EXPECT_NE(lines.out.find(": BAD " + text + "\n"), std::string::npos) << row.what;
        }
    }
}

TEST(CheckerJsonReport, OneLinePerFileAndTheWorstStatusWins) {
    FaultSystem system;
    system.addFile("good", kSum32Big4);
    system.addFile("bad", with(kSum32Big4, 0, 9));
    const std::vector<std::string> args = {"fwsealcheck", "-j", "-t",  "sum32",   "-e",  "big",
                                           "-s",          "4",  "bad", "missing", "good"};
    EXPECT_EQ(runChecker(system, args), 2);
    const std::string out = system.standardOutput();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_TRUE(out.starts_with(R"({"file":"bad","mode":"check",)")) << out;
    EXPECT_NE(out.find("\n{\"file\":\"missing\","), std::string::npos) << out;
    EXPECT_NE(out.find("\n{\"file\":\"good\","), std::string::npos) << out;
    EXPECT_EQ(system.standardError(), "");
}

}  // namespace
