// SPDX-License-Identifier: MIT
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace {

using fwsealcode::platform::splitCommandLine;
using fwsealcode::platform::splitWideCommandLine;

struct SplitCase {
    const char* what;
    std::string line;
    std::vector<std::string> args;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.what;
}

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

// The line gives exactly the arguments of the row.
TEST_P(SplitCommandLine, Gives) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(splitCommandLine(c.line), c.args) << c.what << ": [" << c.line << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLine,
    ::testing::Values(
        SplitCase{"empty line", "", {}}, SplitCase{"blanks only", " \t  ", {}},
        SplitCase{"blanks separate", "fwsealcode -n fw.bin", {"fwsealcode", "-n", "fw.bin"}},
        SplitCase{"tabs separate", "fwsealcode\t-n\t\tfw.bin", {"fwsealcode", "-n", "fw.bin"}},
        SplitCase{"leading and trailing blanks", "  fwsealcode  -n \t", {"fwsealcode", "-n"}},
        SplitCase{"no other separator", "a,b;c|d\ne", {"a,b;c|d\ne"}},
        SplitCase{"quoted blanks and tabs", R"(p "a b"	"c	d")", {"p", "a b", "c\td"}},
        SplitCase{"quotes inside an argument", R"(p a"b c"d)", {"p", "ab cd"}},
        SplitCase{"empty quoted argument", R"(p "")", {"p", ""}},
        SplitCase{"empty quoted arguments in a row", R"(p "" "" x)", {"p", "", "", "x"}},
        SplitCase{"empty quoted argument last, blanks after", "p \"\"  ", {"p", ""}},
        SplitCase{"two quotes outside a stretch open and close it", R"(p a""b)", {"p", "ab"}},
        SplitCase{"doubled quote inside a stretch gives a quote", R"(p "a""b")", {"p", R"(a"b)"}},
        SplitCase{
            "doubled quote inside a stretch closes it", R"(p "a""b c")", {"p", R"(a"b)", "c"}},
        SplitCase{"four quotes", R"(p """")", {"p", R"(")"}},
        SplitCase{"three quotes then a blank", R"(p """ x)", {"p", R"(")", "x"}},
        SplitCase{"unterminated stretch runs to the end", R"(p "a b)", {"p", "a b"}},
        SplitCase{"backslashes not before a quote are literal",
                  R"(p C:\fw\a\\b \\server\share)",
                  {"p", R"(C:\fw\a\\b)", R"(\\server\share)"}},
        SplitCase{"1 backslash + quote: literal quote", R"(p a\"b)", {"p", R"(a"b)"}},
        SplitCase{"2 backslashes + quote: 1 backslash, stretch opens",
                  R"(p a\\"b c")",
                  {"p", R"(a\b c)"}},
        SplitCase{"3 backslashes + quote: 1 backslash and a literal quote",
                  R"(p a\\\"b c)",
                  {"p", R"(a\"b)", "c"}},
        SplitCase{"4 backslashes + quote: 2 backslashes, stretch opens",
                  R"(p a\\\\"b c")",
                  {"p", R"(a\\b c)"}},
        SplitCase{"5 backslashes + quote: 2 backslashes and a literal quote",
                  R"(p a\\\\\"b)",
                  {"p", R"(a\\"b)"}},
        SplitCase{"escaped quote inside a stretch", R"(p "a\" b")", {"p", R"(a" b)"}},
        SplitCase{"quoted directory ending in 2 backslashes",
                  R"(p "C:\fw dir\\" x)",
                  {"p", R"(C:\fw dir\)", "x"}},
        SplitCase{"trailing backslash", R"(p a\)", {"p", R"(a\)"}},
        SplitCase{"trailing backslashes before a blank", R"(p a\\ b)", {"p", R"(a\\)", "b"}},
        SplitCase{"trailing backslashes in an open stretch", R"(p "a\\)", {"p", R"(a\\)"}},
        SplitCase{"quoted program path",
                  R"("C:\Program Files\fw\fwsealcode.exe" -h)",
                  {R"(C:\Program Files\fw\fwsealcode.exe)", "-h"}},
        SplitCase{"program path cut by the same rules: \\\" is a literal quote",
                  R"("C:\tools\" -h)",
                  {R"(C:\tools" -h)"}},
        SplitCase{"program path with a doubled quote", R"("a""b c" -h)", {R"(a"b)", "c -h"}},
        SplitCase{
            "UTF-8 passes through", "p \"固件 文件.bin\" 校验", {"p", "固件 文件.bin", "校验"}}),
    [](const ::testing::TestParamInfo<SplitCase>& param) {
        return fwsealcode::testing::shortCaseName(param.index, param.param.what, 27);
    });

struct WideCase {
    const char* what;
    std::u16string line;
    std::vector<std::string> args;
};

// The command line as Windows hands it over: every argument as it was
// typed, an unpaired surrogate kept as its own three bytes (never U+FFFD,
// the name of another file), so that two lines that differ never give one
// vector.
TEST(SplitWideCommandLine, KeepsEveryArgumentExact) {
    const WideCase cases[] = {
        {"Chinese", u"p -n \u56FA\u4EF6.bin", {"p", "-n", "固件.bin"}},
        {"a pair", u"p \"\xD83D\xDE00 x\"", {"p", "\xF0\x9F\x98\x80 x"}},
        {"U+FFFD itself", u"p -n a\uFFFD.bin", {"p", "-n", "a\xEF\xBF\xBD.bin"}},
        {"unpaired high",
         u"p -n a\xD800.bin -t crc32",
         {"p", "-n", "a\xED\xA0\x80.bin", "-t", "crc32"}},
        {"the last high", u"p -n a\xDBFF.bin", {"p", "-n", "a\xED\xAF\xBF.bin"}},
        {"unpaired low, quoted", u"p -x \"o\xDC00 1\"", {"p", "-x", "o\xED\xB0\x80 1"}},
        {"reversed pair", u"p \xDE00\xD83D", {"p", "\xED\xB8\x80\xED\xA0\xBD"}},
        {"high at the end of the line", u"p o\xD800", {"p", "o\xED\xA0\x80"}},
        {"high before a blank", u"p \xD800 x", {"p", "\xED\xA0\x80", "x"}},
        // The quotes go before the halves meet: the argument holds the pair,
        // a name like any other, as the C run time gives it.
        {"a pair across a quote", u"p \"a\xD83D\"\xDE00.bin", {"p", "a\xF0\x9F\x98\x80.bin"}},
        {"a pair across an escaped quote",
         u"p a\xD83D\\\"\xDE00",
         {"p", "a\xED\xA0\xBD\"\xED\xB8\x80"}},
    };
    for (const WideCase& c : cases) {
        EXPECT_EQ(splitWideCommandLine(c.line), c.args) << c.what;
    }
    EXPECT_NE(splitWideCommandLine(u"p a\xD800"), splitWideCommandLine(u"p a\xDBFF"));
    EXPECT_NE(splitWideCommandLine(u"p a\xD800"), splitWideCommandLine(u"p a\uFFFD"));
}

}  // namespace
