// SPDX-License-Identifier: MIT
// The texts fwsealcheck shows about itself: the help holds every option and
// fits a terminal, the version is the project's, a refusal points to --help.
#include "checker/usage.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "checker/options.hpp"

namespace {

TEST(CheckerUsage, TextsAndTheirStreams) {
    const std::string help = fwsealcode::checker::helpText();
    EXPECT_TRUE(help.starts_with(fwsealcode::checker::usageLine()));
    // Every option of the table in both forms, and no line wider than a terminal.
    for (const auto& option : fwsealcode::checker::optionTable()) {
        EXPECT_NE(
            help.find(std::string("-") + option.letter + ", --" + std::string(option.longName)),
            std::string::npos)
            << option.longName;
    }
    std::size_t from = 0;
    while (from < help.size()) {
        const std::size_t end = help.find('\n', from);
        ASSERT_NE(end, std::string::npos) << "the help ends in a line end";
        EXPECT_LT(end - from, 80U) << help.substr(from, end - from);
        from = end + 1;
    }
    EXPECT_EQ(fwsealcode::checker::versionText(),
              std::string("fwsealcheck ") + FWSEALCODE_TEST_VERSION + "\n");
    EXPECT_EQ(fwsealcode::checker::refusalText("no FILE to check"),
              "fwsealcheck: no FILE to check\n" + fwsealcode::checker::usageLine() +
                  "Try 'fwsealcheck --help' for more information.\n");
}

// An option's entry in the help, its lines joined by single blanks.
std::string entryOf(const std::string& help, const std::string& option, const std::string& next) {
    const std::size_t from = help.find(option);
    const std::size_t to = help.find(next, from);
    if (from == std::string::npos || to == std::string::npos) {
        return "";
    }
    std::string entry;
    for (const char c : help.substr(from, to - from)) {
        if (c == ' ' || c == '\n') {
            if (!entry.empty() && entry.back() != ' ') {
                entry += ' ';
            }
        } else {
            entry += c;
        }
    }
    return entry;
}

TEST(CheckerUsage, TheHelpSaysWhatEveryBlockSizeMeansAndWhatJsonGives) {
    const std::string help = fwsealcode::checker::helpText();
    // Zero and negative sizes are the image whole, as the sealer seals it.
    EXPECT_EQ(entryOf(help, "-s, --block", "-d, --detect"),
              "-s, --block BLOCK the block size in bytes, a whole number from -2147483648 to "
              "2147483647; 0 or a negative value: the image whole (default: 0); also --section, as "
              "fwsealcode spells it ");
    // The sealer's spellings, which the check takes as well, are named.
    EXPECT_EQ(entryOf(help, "-e, --endian", "-s, --block"),
              "-e, --endian ORDER the byte order of the words, little or big (default: little); "
              "also --en, as fwsealcode spells it ");
    EXPECT_EQ(entryOf(help, "-j, --json", "-h, --help"),
              "-j, --json one JSON object per FILE on standard output instead of the lines, "
              "everything about the FILE in it ");
    EXPECT_TRUE(fwsealcode::checker::usageLine().starts_with(
        "usage: fwsealcheck [-t KIND] [-e ORDER] [-s BLOCK] [-x OUT] [--json] FILE...\n"
        "       fwsealcheck --detect [--json] FILE...\n"));
    EXPECT_NE(entryOf(help, "With --json", "Exit status:"), "") << help;
}

}  // namespace
