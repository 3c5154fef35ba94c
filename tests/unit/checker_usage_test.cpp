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

}  // namespace
