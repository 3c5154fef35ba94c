// SPDX-License-Identifier: MIT
#include "fwsealcode/cli/usage.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fwsealcode/cli/options.hpp"

namespace {

using fwsealcode::cli::appendWrapped;
using fwsealcode::cli::helpEntry;
using fwsealcode::cli::Option;
using fwsealcode::cli::optionTable;
using fwsealcode::cli::optionToken;
using fwsealcode::cli::usageText;
using fwsealcode::cli::ValueKind;

// The screen below the message line, as the user sees it.
const std::string kBody =
    "usage: fwsealcode [-h|--help] -n|--name \"<value>\" [-t|--type \"<value>\"]\n"
    "                  [-e|--en \"<value>\"] [-s|--section <integer>]\n"
    "\n"
    "                  这是一个用于固件校验码工具, 制作升级文件\n"
    "\n"
    "Arguments:\n"
    "\n"
    "  -h  --help     Print help information\n"
    "  -n  --name     bin文件名, 譬如 QXRT40817K.bin\n"
    "  -t  --type     校验方式: sum32,crc32, 默认sum32. Default: sum32\n"
    "  -e  --en       校验码大小端: little,big, 默认little. Default: little\n"
    "  -s  --section  分块大小: 0,1024,2048, 默认0不分块. Default: 0\n"
    "\n";

const std::string kHelpScreen = kBody + "\n";
const std::string kErrorScreen = "[-n|--name] is required\n" + kBody;

// Byte lengths of the lines of the body, line feeds not counted.
const std::vector<std::size_t> kBodyLineLengths = {71, 62, 0, 77, 0, 10, 0, 39, 52, 71, 78, 72, 0};

// The lines of a text that ends in a line feed, each without its line feed.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
         lf = text.find('\n', from)) {
        lines.emplace_back(text.substr(from, lf - from));
        from = lf + 1;
    }
    EXPECT_EQ(from, text.size()) << "text does not end in a line feed";
    return lines;
}

std::vector<std::size_t> lengthsOf(const std::vector<std::string>& lines) {
    std::vector<std::size_t> lengths;
    for (const std::string& line : lines) {
        lengths.push_back(line.size());
    }
    return lengths;
}

void expectCleanLines(std::string_view screen) {
    EXPECT_EQ(screen.find('\r'), std::string_view::npos);
    for (const std::string& line : linesOf(screen)) {
        EXPECT_FALSE(!line.empty() && line.back() == ' ') << "[" << line << "]";
    }
}

TEST(UsageScreen, HelpScreenByteForByte) {
    EXPECT_EQ(kHelpScreen.size(), 546U);
    EXPECT_EQ(usageText() + "\n", kHelpScreen);
}

TEST(UsageScreen, ErrorScreenByteForByte) {
    EXPECT_EQ(kErrorScreen.size(), 569U);
    EXPECT_EQ(usageText("[-n|--name] is required"), kErrorScreen);
}

TEST(UsageScreen, LineLayout) {
    std::vector<std::size_t> help = kBodyLineLengths;
    help.push_back(0);
    std::vector<std::size_t> error = {23};
    error.insert(error.end(), kBodyLineLengths.begin(), kBodyLineLengths.end());

    for (const std::string& screen : {kHelpScreen, usageText() + "\n"}) {
        EXPECT_EQ(lengthsOf(linesOf(screen)), help);
        EXPECT_TRUE(screen.ends_with("\n\n\n"));
        EXPECT_FALSE(screen.ends_with("\n\n\n\n"));
        expectCleanLines(screen);
    }
    for (const std::string& screen : {kErrorScreen, usageText("[-n|--name] is required")}) {
        EXPECT_EQ(lengthsOf(linesOf(screen)), error);
        EXPECT_TRUE(screen.ends_with("\n\n"));
        EXPECT_FALSE(screen.ends_with("\n\n\n"));
        expectCleanLines(screen);
    }
}

TEST(UsageScreen, MessageLineIsNeverWrapped) {
    std::string leftovers = "unknown arguments";
    for (int i = 0; i < 40; ++i) {
        leftovers += " extra-" + std::to_string(i) + ".txt";
    }
    ASSERT_GT(leftovers.size(), 300U);
    const std::vector<std::string> messages = {
        leftovers,
        "[-h|--help] can only be present once",
        "[-s|--section] bad integer value [" + std::string(120, '9') + "]",
        "x",
    };
    for (const std::string& message : messages) {
        SCOPED_TRACE(message);
        const std::string screen = usageText(message);
        EXPECT_EQ(screen, message + "\n" + kBody);
    }
}

struct WrapRow {
    const char* what;
    std::string text;
    std::string piece;
    std::size_t limit;
    std::size_t indent;
    bool splittable;
    std::string expected;
};

std::string run(std::size_t n, char c = 'a') {
    return std::string(n, c);
}

TEST(AppendWrapped, Table) {
    const std::string nl4 = "\n    " + std::string(" ");         // break, indent 4
    const std::string nl17 = "\n" + std::string(17, ' ') + " ";  // break, indent 17
    const std::string chinese72 = [] {
        std::string s;
        for (int i = 0; i < 12; ++i) {
            s += "固件";
        }
        return s;
    }();
    ASSERT_EQ(chinese72.size(), 72U);

    const std::vector<WrapRow> rows = {
        {"79 bytes fits", run(70), "bbbbbbbb", 80, 4, false, run(70) + " bbbbbbbb"},
        {"79 bytes fits, splittable", run(70), "bbbbbbbb", 80, 4, true, run(70) + " bbbbbbbb"},
        {"80 bytes breaks", run(71), "bbbbbbbb", 80, 4, false, run(71) + nl4 + "bbbbbbbb"},
        {"80 bytes breaks, one word", run(71), "bbbbbbbb", 80, 4, true, run(71) + nl4 + "bbbbbbbb"},
        {"room 9 splits", run(71), "abc defghijklmnop", 80, 4, true,
         run(71) + " abc" + nl4 + "defghijklmnop"},
        {"room 8 does not split", run(72), "abc defghijklmnop", 80, 4, true,
         run(72) + nl4 + "abc defghijklmnop"},
        {"room 9, not splittable", run(71), "abc defghijklmnop", 80, 4, false,
         run(71) + nl4 + "abc defghijklmnop"},
        {"threshold follows the limit: room 5 of 40 splits", run(35), "ab cdefghij", 40, 4, true,
         run(35) + " ab" + nl4 + "cdefghij"},
        {"threshold follows the limit: room 4 of 40 does not", run(36), "ab cdefghij", 40, 4, true,
         run(36) + nl4 + "ab cdefghij"},
        {"piece over the limit goes whole on its own line", "usage:", run(100, 'x'), 80, 17, true,
         "usage:" + nl17 + run(100, 'x')},
        {"piece over the limit, not splittable", "usage:", run(100, 'x'), 80, 17, false,
         "usage:" + nl17 + run(100, 'x')},
        {"an overlong word keeps its own line", "x", "aaa " + run(90, 'b') + " ccc", 80, 4, true,
         "x aaa" + nl4 + run(90, 'b') + nl4 + "ccc"},
        {"two blanks give an empty word", run(60), "a  " + run(25, 'b'), 80, 4, true,
         run(60) + " a " + nl4 + run(25, 'b')},
        {"an empty word can break the line", run(70), "aaaaaaaa  b", 80, 4, true,
         run(70) + " aaaaaaaa" + nl4 + " b"},
        {"no line feed: the whole text is the last line", run(75), "abc", 80, 4, false,
         run(75) + " abc"},
        {"no line feed, 80 bytes breaks", run(75), "abcd", 80, 4, false, run(75) + nl4 + "abcd"},
        {"only the last line counts", run(100) + "\nab", "cd", 80, 4, false, run(100) + "\nab cd"},
        {"text ending in a line feed", "abc\n", "x", 80, 4, false, "abc\n x"},
        {"empty text", "", "x", 80, 4, true, " x"},
        {"last line already over the limit", run(85), "x", 80, 4, true, run(85) + nl4 + "x"},
        {"last line over the limit is never split", run(85), "a " + run(70, 'b'), 80, 17, true,
         run(85) + nl17 + "a " + run(70, 'b')},
        {"last line exactly at the limit", run(80), "a b", 80, 4, true, run(80) + nl4 + "a b"},
        {"bytes, not characters: 79 fits", chinese72, "abcdef", 80, 4, false,
         chinese72 + " abcdef"},
        {"bytes, not characters: 80 breaks", chinese72, "abcdefg", 80, 4, false,
         chinese72 + nl4 + "abcdefg"},
    };
    for (const WrapRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(appendWrapped(row.text, row.piece, row.limit, row.indent, row.splittable),
                  row.expected);
    }
}

struct OptionRow {
    char letter;
    std::string token;
    std::size_t tokenBytes;
    std::string entry;
    std::size_t entryBytes;
};

TEST(OptionTokenAndHelpEntry, TheFiveOptions) {
    const std::vector<OptionRow> rows = {
        {'h', "[-h|--help]", 11, "Print help information", 22},
        {'n', "-n|--name \"<value>\"", 19, "bin文件名, 譬如 QXRT40817K.bin", 35},
        {'t', "[-t|--type \"<value>\"]", 21, "校验方式: sum32,crc32, 默认sum32. Default: sum32",
         54},
        {'e', "[-e|--en \"<value>\"]", 19, "校验码大小端: little,big, 默认little. Default: little",
         61},
        {'s', "[-s|--section <integer>]", 24, "分块大小: 0,1024,2048, 默认0不分块. Default: 0", 55},
    };
    const auto table = optionTable();
    ASSERT_EQ(table.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const OptionRow& row = rows[i];
        SCOPED_TRACE(row.token);
        EXPECT_EQ(table[i].letter, row.letter);
        EXPECT_EQ(optionToken(table[i]), row.token);
        EXPECT_EQ(row.token.size(), row.tokenBytes);
        EXPECT_EQ(helpEntry(table[i]), row.entry);
        EXPECT_EQ(row.entry.size(), row.entryBytes);
    }
}

// The rules behind the five tokens and entries, on options this tool does not
// have: brackets only when optional, a default only when optional and present.
TEST(OptionTokenAndHelpEntry, RequiredAndDefaultRules) {
    const Option requiredInteger{'x', "xx", ValueKind::Integer, true, "count", true, "", -7};
    const Option optionalInteger{'y', "yy", ValueKind::Integer, false, "count", true, "", -7};
    const Option noDefault{'z', "zz", ValueKind::Text, false, "word", false, "dropped", 0};
    const Option requiredText{'w', "ww", ValueKind::Text, true, "word", true, "dropped", 0};

    EXPECT_EQ(optionToken(requiredInteger), "-x|--xx <integer>");
    EXPECT_EQ(helpEntry(requiredInteger), "count");
    EXPECT_EQ(optionToken(optionalInteger), "[-y|--yy <integer>]");
    EXPECT_EQ(helpEntry(optionalInteger), "count. Default: -7");
    EXPECT_EQ(optionToken(noDefault), "[-z|--zz \"<value>\"]");
    EXPECT_EQ(helpEntry(noDefault), "word");
    EXPECT_EQ(optionToken(requiredText), "-w|--ww \"<value>\"");
    EXPECT_EQ(helpEntry(requiredText), "word");
}

}  // namespace
