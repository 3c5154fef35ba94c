// SPDX-License-Identifier: MIT
// The command line of fwsealcheck: which vectors are accepted with which
// values, and which are refused with which reason.
#include "fwsealcheck/cli/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using fwsealcode::checker::CheckCommand;
using fwsealcode::checker::parseCommandLine;
using fwsealcode::checker::ParseOutcome;
using fwsealcode::checker::Refused;
using fwsealcode::checker::ShowHelp;
using fwsealcode::checker::ShowVersion;
using fwsealcode::checksum::Kind;

std::string describe(const ParseOutcome& outcome) {
    if (const auto* c = std::get_if<CheckCommand>(&outcome)) {
        std::string text = "check";
        text += c->kind ? (*c->kind == Kind::Crc32 ? " crc32" : " sum32") : " (kind)";
        text += c->byteOrder == fwsealcode::format::ByteOrder::Big ? " big" : " little";
        text += " ";
        text += std::to_string(c->blockSize);
        text += c->detect ? " detect" : "";
        if (c->extractTo) {
            text += " extract=[";
            text += *c->extractTo;
            text += "]";
        }
        text += c->json ? " json" : "";
        for (const std::string& file : c->files) {
            text += " [";
            text += file;
            text += "]";
        }
        return text;
    }
    if (std::holds_alternative<ShowHelp>(outcome)) {
        return "help";
    }
    if (std::holds_alternative<ShowVersion>(outcome)) {
        return "version";
    }
    return "refused: " + std::get<Refused>(outcome).message;
}

// One command line and its outcome. The args leave out the program's name, which the loop puts in
// front; expected must match the text of describe to the letter, spaces included.
struct Row {
    std::vector<std::string> args;
    std::string expected;
};

// Each row's arguments after `program`, parsed and described.
void expectRows(const std::string& program, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string line;
        for (const std::string& arg : row.args) {
            line += " [";
            line += arg;
            line += "]";
        }
        EXPECT_EQ(describe(parseCommandLine(argv)), row.expected) << "args:" << line;
    }
}

TEST(CheckerOptions, Table) {
    const std::vector<Row> rows = {
        // Defaults: those of the sealing tool; the kind is left to the name.
        {{"fw.upg"}, "check (kind) little 0 [fw.upg]"},
        {{"a", "b", "c"}, "check (kind) little 0 [a] [b] [c]"},
        // Every form of a value.
        {{"-t", "crc32", "-e", "big", "-s", "1024", "f"}, "check crc32 big 1024 [f]"},
        {{"-tcrc32", "-ebig", "-s1024", "f"}, "check crc32 big 1024 [f]"},
        {{"--type=crc32", "--endian=big", "--block=1024", "f"}, "check crc32 big 1024 [f]"},
        {{"--type", "sum32", "--endian", "little", "--block", "+0010", "f"},
         "check sum32 little 10 [f]"},
        {{"f", "-t", "crc32"}, "check crc32 little 0 [f]"},
        // 0 or less seals whole, as with the sealing tool; the largest size.
        {{"-s", "-1024", "f"}, "check (kind) little 0 [f]"},
        {{"-s", "2147483647", "f"}, "check (kind) little 2147483647 [f]"},
        {{"-s", "-2147483648", "f"}, "check (kind) little 0 [f]"},
        // --json goes with a check, --detect and --extract alike.
        {{"--json", "f"}, "check (kind) little 0 json [f]"},
        {{"-jd", "f", "g"}, "check (kind) little 0 detect json [f] [g]"},
        {{"-j", "-x", "o", "f"}, "check (kind) little 0 extract=[o] json [f]"},
        {{"-j", "--json", "f"}, "refused: option --json given more than once"},
        {{"--json=yes", "f"}, "refused: option --json takes no value"},
        // Flags group; a value option ends the group.
        {{"-d", "f"}, "check (kind) little 0 detect [f]"},
        {{"--detect", "f", "g"}, "check (kind) little 0 detect [f] [g]"},
        {{"-x", "out.bin", "f"}, "check (kind) little 0 extract=[out.bin] [f]"},
        {{"--extract=out.bin", "-tcrc32", "f"}, "check crc32 little 0 extract=[out.bin] [f]"},
        // "--" ends the options; "-" alone is a file.
        {{"--", "-t", "--help"}, "check (kind) little 0 [-t] [--help]"},
        {{"-"}, "check (kind) little 0 [-]"},
        // Help and version, from left to right.
        {{"--help"}, "help"},
        {{"-h", "--bogus"}, "help"},
        {{"-dh", "f"}, "help"},
        {{"-V"}, "version"},
        {{"--version", "-h"}, "version"},
        {{"--bogus", "-h"}, "refused: unknown option --bogus"},
        // Refusals.
        {{}, "refused: no FILE to check"},
        {{"-q", "f"}, "refused: unknown option -q"},
        {{"--type"}, "refused: option --type needs a value"},
        {{"f", "-s"}, "refused: option -s needs a value"},
        {{"-t", "md5", "f"}, "refused: unknown kind 'md5' (sum32 or crc32)"},
        {{"-t", "CRC32", "f"}, "refused: unknown kind 'CRC32' (sum32 or crc32)"},
        {{"-e", "middle", "f"}, "refused: unknown byte order 'middle' (little or big)"},
        {{"-s", "1k", "f"},
         "refused: bad block size '1k' (a whole number from -2147483648 to 2147483647; 0 or a "
         "negative value: the image whole)"},
        {{"-s", "2147483648", "f"},
         "refused: bad block size '2147483648' (a whole number from -2147483648 to 2147483647; 0 "
         "or a negative value: the image whole)"},
        {{"-s", "-2147483649", "f"},
         "refused: bad block size '-2147483649' (a whole number from -2147483648 to 2147483647; "
         "0 or a negative value: the image whole)"},
        {{"-t", "crc32", "-t", "crc32", "f"}, "refused: option --type given more than once"},
        {{"--detect=yes", "f"}, "refused: option --detect takes no value"},
        {{"-d", "-t", "crc32", "f"},
         "refused: --detect finds the kind, byte order and block size itself: it takes no -t, "
         "-e or -s"},
        {{"-d", "-x", "o", "f"}, "refused: --extract needs a check, not --detect"},
        {{"-x", "o", "f", "g"}, "refused: --extract takes exactly one FILE"},
        {{"--extract=", "f"}, "refused: option --extract needs a file name"},
    };
    expectRows("C:\\bin\\fwsealcheck.exe", rows);
}

TEST(CheckerOptions, LayoutOnlyWhenTypeOrderAndBlockAllGiven) {
    // Given in any form, even as the defaults' values; a stamped name's
    // kind is no -t. "tes": which of -t, -e and -s.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"-t", "sum32", "-e", "little", "-s", "0", "f"}, "tes"},
        {{"--block=4", "-ebig", "--type", "crc32", "f"}, "tes"},
        {{"-e", "big", "-s", "4", "fw.bin.crc32[00000000]"}, "es"},
        {{"-t", "crc32", "-s", "4", "f"}, "ts"},
        {{"-t", "crc32", "-e", "big", "f"}, "te"},
        {{"--block", "-4", "f"}, "s"},
        {{"f"}, ""},
    };
    for (const auto& [args, given] : rows) {
        std::vector<std::string> argv = {"fwsealcheck"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ParseOutcome outcome = parseCommandLine(argv);
        ASSERT_TRUE(std::holds_alternative<CheckCommand>(outcome)) << describe(outcome);
        const fwsealcode::checker::GivenLayout& got = std::get<CheckCommand>(outcome).given;
        const std::string letters =
            std::string(got.kind ? "t" : "") + (got.order ? "e" : "") + (got.block ? "s" : "");
        EXPECT_EQ(letters, given) << describe(outcome);
        EXPECT_EQ(got.all(), given == "tes") << describe(outcome);
    }
}

TEST(CheckerOptions, TheSealersLongSpellingsCarryOver) {
    // fwsealcode spells -e and -s as --en and --section: its options pasted
    // into a check mean the same there, in every form the checker's own
    // spellings take, and given twice in any mix of spellings is refused as
    // the option given twice.
    const std::vector<Row> rows = {
        {{"--en", "big", "f"}, "check (kind) big 0 [f]"},
        {{"--en=big", "f"}, "check (kind) big 0 [f]"},
        {{"--en", "little", "f"}, "check (kind) little 0 [f]"},
        {{"--section", "1024", "f"}, "check (kind) little 1024 [f]"},
        {{"--section=+0010", "f"}, "check (kind) little 10 [f]"},
        {{"--section", "-1024", "f"}, "check (kind) little 0 [f]"},
        {{"f", "--type", "crc32", "--en", "big", "--section", "1024"}, "check crc32 big 1024 [f]"},
        {{"--type=crc32", "--en=big", "--section=1024", "f"}, "check crc32 big 1024 [f]"},
        {{"-j", "--en=big", "-x", "o", "f"}, "check (kind) big 0 extract=[o] json [f]"},
        // A value the option refuses is refused under either spelling.
        {{"--en", "BIG", "f"}, "refused: unknown byte order 'BIG' (little or big)"},
        {{"--en=", "f"}, "refused: unknown byte order '' (little or big)"},
        {{"--section", "1k", "f"},
         "refused: bad block size '1k' (a whole number from -2147483648 to 2147483647; 0 or a "
         "negative value: the image whole)"},
        {{"f", "--en"}, "refused: option --en needs a value"},
        {{"f", "--section"}, "refused: option --section needs a value"},
        // Twice, in any mix of spellings.
        {{"--en", "big", "--endian", "little", "f"},
         "refused: option --endian given more than once"},
        {{"--endian=big", "--en=big", "f"}, "refused: option --endian given more than once"},
        {{"-e", "big", "--en", "big", "f"}, "refused: option --endian given more than once"},
        {{"--en", "big", "--en", "big", "f"}, "refused: option --endian given more than once"},
        {{"--section", "4", "--block", "4", "f"}, "refused: option --block given more than once"},
        {{"-s4", "--section=4", "f"}, "refused: option --block given more than once"},
        {{"--section", "4", "--section", "8", "f"}, "refused: option --block given more than once"},
        // --detect takes neither, under either spelling.
        {{"-d", "--en", "big", "f"},
         "refused: --detect finds the kind, byte order and block size itself: it takes no -t, "
         "-e or -s"},
        {{"--section=4", "--detect", "f"},
         "refused: --detect finds the kind, byte order and block size itself: it takes no -t, "
         "-e or -s"},
        // Near misses stay unknown: long names match whole, case counts.
        {{"--e", "big", "f"}, "refused: unknown option --e"},
        {{"--end", "big", "f"}, "refused: unknown option --end"},
        {{"--EN", "big", "f"}, "refused: unknown option --EN"},
        {{"--En=big", "f"}, "refused: unknown option --En"},
        {{"--ens", "big", "f"}, "refused: unknown option --ens"},
        {{"--sect", "4", "f"}, "refused: unknown option --sect"},
        {{"--sections=4", "f"}, "refused: unknown option --sections"},
        {{"--Section", "4", "f"}, "refused: unknown option --Section"},
        {{"--s", "4", "f"}, "refused: unknown option --s"},
        // The sealer's image is no option here: the files to check are named as they are.
        {{"--name", "fw.bin"}, "refused: unknown option --name"},
        {{"-n", "fw.bin"}, "refused: unknown option -n"},
    };
    expectRows("fwsealcheck", rows);
}

TEST(CheckerOptions, SealerSpellingsGiveTheLayoutAsItsOwnDo) {
    const ParseOutcome outcome = parseCommandLine(std::vector<std::string>{
        "fwsealcheck", "-t", "crc32", "--en", "big", "--section=1024", "fw.bin.crc32[00000000]"});
    ASSERT_TRUE(std::holds_alternative<CheckCommand>(outcome)) << describe(outcome);
    EXPECT_TRUE(std::get<CheckCommand>(outcome).given.all());
}

}  // namespace
