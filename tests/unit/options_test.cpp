// SPDX-License-Identifier: MIT
#include "fwsealcode/cli/options.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace {

using fwsealcode::cli::Accepted;
using fwsealcode::cli::HelpRequested;
using fwsealcode::cli::parseCommandLine;
using fwsealcode::cli::ParseOutcome;
using fwsealcode::cli::Refused;

// Element 0 of every vector below: the program path, never read.
const std::string P = "C:\\tools\\fwsealcode.exe";

// The defaults are the values an accepted line must carry when an option is absent, so a row such
// as ok("fw.bin") also checks that type came out as sum32, en as little and section as 0. An
// option given with an empty value is a different case: its row passes "" here, and the default
// must not step in. To expect a section, a row has to spell out type and en as well, since the
// arguments are positional.
ParseOutcome ok(std::string name, std::string type = "sum32", std::string en = "little",
                std::int32_t section = 0) {
    // Filled by position, and three of the four values are strings: swapping two of them would
    // still compile and show up only as failing rows.
    return Accepted{std::move(name), std::move(type), std::move(en), section};
}
// The help outcome is checked by its kind alone; it has no text or values for a row to state.
ParseOutcome help() {
    return HelpRequested{};
}
// The message is the whole expected text and is compared character for character, blanks included.
// The row with the leftovers "a b" and " " therefore ends in two blanks: one joins the two
// arguments, the other is the second argument itself.
ParseOutcome no(std::string message) {
    return Refused{std::move(message)};
}

// Expected wherever the name is missing and the help walk has neither asked for help nor refused.
// It hides faults of the other options: "-s abc" without -n gives this text, while the same value
// next to "-n fw.bin" is reported as a bad integer.
const std::string kRequired = "[-n|--name] is required";

// One readable line per outcome, so that a failing row shows both sides whole.
std::string describe(const ParseOutcome& outcome) {
    // get_if gives null when the outcome holds another alternative, so this both tests for an
    // accepted line and reaches its fields without throwing.
    if (const auto* a = std::get_if<Accepted>(&outcome)) {
        // The tests compare these strings and not the outcomes themselves, so every field that
        // matters has to appear here; one left out would go unchecked. For ok("fw.bin") the text
        // is "accepted name=[fw.bin] type=[sum32] en=[little] section=0". The brackets keep an
        // empty value or a stray blank visible, as in type=[].
        return "accepted name=[" + a->imagePath + "] type=[" + a->kindName + "] en=[" +
               a->byteOrderName + "] section=" + std::to_string(a->blockSize);
    }
    if (std::holds_alternative<HelpRequested>(outcome)) {
        return "help";
    }
    // Refused is what remains after the two checks above. std::get throws if the outcome holds
    // something else, so an alternative added to ParseOutcome needs its own branch before this
    // line.
    return "refused [" + std::get<Refused>(outcome).message + "]";
}

// Shows an argument vector on one line for failure messages. The quotes keep empty arguments and
// blanks apart: the elements "p", "-n" and "" come out as 'p' '-n' ''. An empty vector gives an
// empty string.
std::string quoted(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) {
        // The text is empty only before the first argument, because even an empty argument adds
        // its two quotes. This puts a blank between arguments and none at the start.
        text += text.empty() ? "" : " ";
        text += "'" + arg + "'";
    }
    return text;
}

// One command line with the outcome it must give. Both tests below read the same rows, so a new
// row is also run under each of the other program paths.
struct Row {
    std::vector<std::string> argv;  // whole vector, element 0 included
    ParseOutcome expected;
};

// Rows are independent of each other, and their order has no effect on the result. Where a line
// has several faults, the expected message fixes which one wins: the help walk comes first, then
// the name, then faults in how the other options are written, then the integer value of -s, and
// leftovers last. For example, "x -s 1k" after a valid name must report the bad integer 1k and not
// the unknown argument x.
const std::vector<Row>& table() {
    // A local static is built once, on the first call, and lives until the program ends, so the
    // reference returned stays valid for both tests.
    static const std::vector<Row> rows = {
        // --- Nothing given; the program path is never an argument.
        {{}, no(kRequired)},
        {{P}, no(kRequired)},
        {{"-h"}, no(kRequired)},
        {{"-n"}, no(kRequired)},
        {{"-n", "fw.bin"}, no(kRequired)},
        {{"-hh", "-n", "fw.bin"}, ok("fw.bin")},
        {{"stray", "-n", "fw.bin"}, ok("fw.bin")},

        // --- Accepted lines, defaults applied.
        {{P, "-n", "fw.bin"}, ok("fw.bin")},
        {{P, "--name", "fw.bin"}, ok("fw.bin")},
        {{P, "-n", "fw.bin", "-t", "crc32", "-e", "big", "-s", "1024"},
         ok("fw.bin", "crc32", "big", 1024)},
        {{P, "--name=fw.bin", "--type=crc32", "--en=big", "--section=1024"},
         ok("fw.bin", "crc32", "big", 1024)},
        {{P, "-n=fw.bin", "-t=crc32", "-e=big", "-s=1024"}, ok("fw.bin", "crc32", "big", 1024)},
        {{P, "-s", "2048", "-e", "big", "-t", "crc32", "-n", "fw.bin"},
         ok("fw.bin", "crc32", "big", 2048)},
        {{P, "-n", "fw.bin", "-t", "md5", "-e", "middle", "-s", "4096"},
         ok("fw.bin", "md5", "middle", 4096)},
        {{P, "-n", "C:\\fw\\My Image.BIN"}, ok("C:\\fw\\My Image.BIN")},
        {{P, "-n", "a=b"}, ok("a=b")},

        // --- Attached form.
        {{P, "-n=fw.bin"}, ok("fw.bin")},
        {{P, "--name=fw.bin"}, ok("fw.bin")},
        {{P, "--name=a=b"}, no(kRequired)},
        {{P, "-n=a=b"}, no(kRequired)},
        {{P, "-n", "fw.bin", "--name=a=b"}, no("unknown arguments --name=a=b")},
        {{P, "-qn=fw.bin"}, ok("fw.bin")},
        {{P, "--name="}, no("not enough arguments for -n|--name")},
        {{P, "-n="}, no("not enough arguments for -n|--name")},
        {{P, "-n", "fw.bin", "-t="}, no("not enough arguments for -t|--type")},
        {{P, "-n", "fw.bin", "--en="}, no("not enough arguments for -e|--en")},
        {{P, "-n", "fw.bin", "--section="}, no("not enough arguments for -s|--section")},
        {{P, "-n=-x"}, ok("-x")},
        {{P, "--name=-h"}, ok("-h")},
        {{P, "-s=-5", "-n", "fw.bin"}, ok("fw.bin", "sum32", "little", -5)},

        // --- Separate form with a letter group: -qn takes its value but neither is used up.
        {{P, "-qn", "fw.bin"}, no("unknown arguments -qn fw.bin")},
        {{P, "-qn"}, no("not enough arguments for -n|--name")},
        // The walk goes on into the value element, which -qn left in place.
        {{P, "-qn", "-n", "x"}, no("[-n|--name] can only be present once")},
        // Ends in n with one n: -n matches, and needs a value.
        {{P, "-tfw.bin"}, no("not enough arguments for -n|--name")},

        // --- Values that begin with "-".
        {{P, "-n", "-fw.bin"}, ok("-fw.bin")},
        {{P, "-n", "-tt"}, ok("-tt")},
        {{P, "-n", "-n"}, ok("-n")},
        {{P, "-n", "-e"}, ok("-e")},
        {{P, "-t", "-n", "fw.bin"}, ok("fw.bin", "")},
        {{P, "-e", "-n", "fw.bin"}, ok("fw.bin", "sum32", "")},
        {{P, "-s", "-n", "fw.bin"}, no("[-s|--section] bad integer value []")},
        {{P, "-n", "fw.bin", "-t", "-e"}, ok("fw.bin", "-e")},
        {{P, "-n", "fw.bin", "-e", "-s"}, ok("fw.bin", "sum32", "-s")},

        // --- Empty arguments: a valid value, skipped when options are looked for, never left over.
        {{P, "-n", ""}, ok("")},
        {{P, "-n", "", "-t", "crc32"}, ok("", "crc32")},
        {{P, "", "-n", "fw.bin", ""}, ok("fw.bin")},
        {{P, ""}, no(kRequired)},
        {{P, "-n", "fw.bin", "", "x", "", "", "y", ""}, no("unknown arguments x y")},
        {{P, "-n", "fw.bin", "-t", ""}, ok("fw.bin", "")},
        {{P, "-n", "fw.bin", "-s", ""}, no("[-s|--section] bad integer value []")},

        // --- The help walk, first of all.
        {{P, "-h"}, help()},
        {{P, "--help"}, help()},
        {{P, "-n", "fw.bin", "-h"}, help()},
        {{P, "-n", "fw.bin", "-t", "crc32", "-e", "big", "-s", "1024", "-h"}, help()},
        {{P, "-n", "-h"}, help()},
        {{P, "-n", "--help"}, help()},
        {{P, "-n", "-sh.bin"}, help()},
        {{P, "-n=sh.bin"}, help()},
        {{P, "-n=hello.bin"}, help()},
        {{P, "-n=-h"}, help()},
        {{P, "--name=hello.bin"}, ok("hello.bin")},
        {{P, "-n", "hello.bin"}, ok("hello.bin")},
        {{P, "-xh"}, help()},
        {{P, "-nh"}, help()},
        {{P, "-hn", "fw.bin"}, help()},
        {{P, "--help=x"}, help()},
        {{P, "-h=1"}, help()},
        {{P, "-h="}, no("not enough arguments for -h|--help")},
        {{P, "--help="}, no("not enough arguments for -h|--help")},
        {{P, "-xh="}, no("not enough arguments for -h|--help")},
        {{P, "-h=x="}, no("not enough arguments for -h|--help")},
        {{P, "-hh"}, no("[-h|--help] can only be present once")},
        {{P, "-hh=x"}, no("[-h|--help] can only be present once")},
        {{P, "-hh="}, no("not enough arguments for -h|--help")},
        {{P, "-h", "-h"}, help()},
        {{P, "-h", "-hh"}, help()},
        {{P, "-H"}, no(kRequired)},
        {{P, "--HELP"}, no(kRequired)},
        {{P, "-n", "fw.bin", "-H"}, no("unknown arguments -H")},
        {{P, "-n", "fw.bin", "--HELP"}, no("unknown arguments --HELP")},
        // Help wins over every other fault on the line ...
        {{P, "-s", "abc", "-h"}, help()},
        {{P, "-h", "-s", "abc"}, help()},
        {{P, "x", "-h"}, help()},
        {{P, "-nfw.bin", "-h"}, help()},
        {{P, "-n", "-n", "-n", "-h"}, help()},
        // ... unless the help walk refuses something earlier on the line.
        {{P, "-hh", "-h"}, no("[-h|--help] can only be present once")},
        {{P, "-h=", "-h"}, no("not enough arguments for -h|--help")},
        {{P, "-n", "fw.bin", "--help=", "-h"}, no("not enough arguments for -h|--help")},

        // --- At most once.
        {{P, "-n", "a.bin", "-n", "b.bin"}, no("[-n|--name] can only be present once")},
        {{P, "-n", "a.bin", "--name", "b.bin"}, no("[-n|--name] can only be present once")},
        {{P, "--name=a.bin", "--name=b.bin"}, no("[-n|--name] can only be present once")},
        // After the attached form -n takes one element, so a bare -n is a second use ...
        {{P, "--name=a.bin", "-n"}, no("[-n|--name] can only be present once")},
        {{P, "--name=a.bin", "-nn"}, no("[-n|--name] can only be present once")},
        {{P, "-n=a.bin", "-nn=x"}, no("[-n|--name] can only be present once")},
        // ... while after the separate form it still wants a value.
        {{P, "-n", "a.bin", "-n"}, no("not enough arguments for -n|--name")},
        {{P, "-n", "a.bin", "-n="}, no("not enough arguments for -n|--name")},
        {{P, "-n=a.bin", "-n="}, no("not enough arguments for -n|--name")},
        {{P, "-n", "fw.bin", "-t", "a", "-t", "b"}, no("[-t|--type] can only be present once")},
        {{P, "-n", "fw.bin", "-t=a", "--type", "b"}, no("[-t|--type] can only be present once")},
        {{P, "-n", "fw.bin", "-e", "a", "--en=b"}, no("[-e|--en] can only be present once")},
        {{P, "-n", "fw.bin", "-s", "1", "-s", "2"}, no("[-s|--section] can only be present once")},

        // --- Not enough arguments in separate form.
        {{P, "-n"}, no("not enough arguments for -n|--name")},
        {{P, "--name"}, no("not enough arguments for -n|--name")},
        {{P, "-n", "fw.bin", "-t"}, no("not enough arguments for -t|--type")},
        {{P, "-n", "fw.bin", "--en"}, no("not enough arguments for -e|--en")},
        {{P, "-n", "fw.bin", "-s"}, no("not enough arguments for -s|--section")},

        // --- A letter twice while the option still wants a value.
        {{P, "-nfw.bin"}, no("[-n|--name] argument: The parameter must follow")},
        {{P, "-nfw.txt"}, no(kRequired)},
        {{P, "-nn=x"}, no("[-n|--name] argument: The parameter must follow")},
        {{P, "-n", "fw.bin", "-nn"}, no("[-n|--name] argument: The parameter must follow")},
        {{P, "-n", "fw.bin", "-tt"}, no("[-t|--type] argument: The parameter must follow")},
        {{P, "-n", "fw.bin", "-ee"}, no("[-e|--en] argument: The parameter must follow")},
        {{P, "-n", "fw.bin", "-ss"}, no("[-s|--section] argument: The parameter must follow")},

        // --- Long names and letters are case-sensitive; a single dash is not a long name.
        {{P, "-name", "fw.bin"}, no(kRequired)},
        {{P, "-n", "a.bin", "-name", "fw.bin"}, no("unknown arguments -name fw.bin")},
        {{P, "--NAME", "fw.bin"}, no(kRequired)},
        {{P, "-N", "fw.bin"}, no(kRequired)},
        {{P, "-n", "fw.bin", "--NAME", "x"}, no("unknown arguments --NAME x")},
        {{P, "-n", "fw.bin", "-T", "crc32"}, no("unknown arguments -T crc32")},

        // --- Leftovers, in command-line order, joined by single blanks.
        {{P, "-n", "fw.bin", "extra.txt"}, no("unknown arguments extra.txt")},
        {{P, "-n", "fw.bin", "x", "y"}, no("unknown arguments x y")},
        {{P, "x", "-n", "fw.bin", "y"}, no("unknown arguments x y")},
        {{P, "-n", "fw.bin", "--"}, no("unknown arguments --")},
        {{P, "-n", "fw.bin", "-"}, no("unknown arguments -")},
        {{P, "-n", "fw.bin", "a b", " "}, no("unknown arguments a b  ")},

        // --- Which fault is reported first.
        {{P, "-t"}, no(kRequired)},
        {{P, "-t", "crc32", "-e"}, no(kRequired)},
        {{P, "-tt"}, no(kRequired)},
        {{P, "-s", "abc"}, no(kRequired)},
        {{P, "-s", "-1024"}, no(kRequired)},
        {{P, "extra.txt"}, no(kRequired)},
        {{P, "-tt", "-nn"}, no("[-n|--name] argument: The parameter must follow")},
        {{P, "-n", "fw.bin", "-s", "abc", "-tt"},
         no("[-t|--type] argument: The parameter must follow")},
        {{P, "-n", "fw.bin", "-s", "1k", "-t"}, no("not enough arguments for -t|--type")},
        {{P, "-n", "fw.bin", "x", "-s", "1k"}, no("[-s|--section] bad integer value [1k]")},
        {{P, "-n", "fw.bin", "-e", "big", "-e"}, no("not enough arguments for -e|--en")},

        // --- The integer rule of -s.
        {{P, "-s", "-1024", "-n", "fw.bin"}, ok("fw.bin", "sum32", "little", -1024)},
        {{P, "-n", "fw.bin", "-s", "0"}, ok("fw.bin", "sum32", "little", 0)},
        {{P, "-n", "fw.bin", "-s", "-0"}, ok("fw.bin", "sum32", "little", 0)},
        {{P, "-n", "fw.bin", "-s", "+0010"}, ok("fw.bin", "sum32", "little", 10)},
        {{P, "-n", "fw.bin", "-s", "2147483647"}, ok("fw.bin", "sum32", "little", 2147483647)},
        {{P, "-n", "fw.bin", "-s", "-2147483648"}, ok("fw.bin", "sum32", "little", INT32_MIN)},
        {{P, "-n", "fw.bin", "-s", "00000000000000000000000000002147483647"},
         ok("fw.bin", "sum32", "little", 2147483647)},
        {{P, "-n", "fw.bin", "-s", "-00000000000000000000000000002147483648"},
         ok("fw.bin", "sum32", "little", INT32_MIN)},
        {{P, "-n", "fw.bin", "-s", "2147483648"},
         no("[-s|--section] bad integer value [2147483648]")},
        {{P, "-n", "fw.bin", "-s", "-2147483649"},
         no("[-s|--section] bad integer value [-2147483649]")},
        {{P, "-n", "fw.bin", "-s", "+2147483648"},
         no("[-s|--section] bad integer value [+2147483648]")},
        {{P, "-n", "fw.bin", "-s", "99999999999999999999999"},
         no("[-s|--section] bad integer value [99999999999999999999999]")},
        {{P, "-n", "fw.bin", "-s", "0x400"}, no("[-s|--section] bad integer value [0x400]")},
        {{P, "-n", "fw.bin", "-s", "1k"}, no("[-s|--section] bad integer value [1k]")},
        {{P, "-n", "fw.bin", "-s", " 1"}, no("[-s|--section] bad integer value [ 1]")},
        {{P, "-n", "fw.bin", "-s", "1 "}, no("[-s|--section] bad integer value [1 ]")},
        {{P, "-n", "fw.bin", "-s", "1_000"}, no("[-s|--section] bad integer value [1_000]")},
        {{P, "-n", "fw.bin", "-s", "1.5"}, no("[-s|--section] bad integer value [1.5]")},
        {{P, "-n", "fw.bin", "-s", "+"}, no("[-s|--section] bad integer value [+]")},
        {{P, "-n", "fw.bin", "-s", "-"}, no("[-s|--section] bad integer value [-]")},
        {{P, "-n", "fw.bin", "-s", "+-1"}, no("[-s|--section] bad integer value [+-1]")},
        {{P, "-n", "fw.bin", "--section=1e3"}, no("[-s|--section] bad integer value [1e3]")},
        {{P, "-s", "+0010"}, no(kRequired)},
        {{P, "-s", "2147483648"}, no(kRequired)},
        {{P, "-s", "0x400"}, no(kRequired)},
        {{P, "-s", "1k"}, no(kRequired)},
    };
    return rows;
}

TEST(ParseCommandLine, Table) {
    for (const Row& row : table()) {
        // The trace is printed only with a failure and ends with this pass of the loop, so each
        // failure names its own row.
        SCOPED_TRACE("argv: " + quoted(row.argv));
        // Both sides go through describe, which spares the outcome types a comparison operator and
        // a printer. EXPECT lets the loop go on after a mismatch, so one run shows all failing
        // rows.
        EXPECT_EQ(describe(parseCommandLine(row.argv)), describe(row.expected));
    }
}

// Whatever element 0 holds, it is neither an option, a value nor a leftover:
// every row gives the same outcome under other program paths.
TEST(ParseCommandLine, ElementZeroNeverRead) {
    // Nearly all of these would change a result if element 0 were parsed: "-h" would ask for help,
    // "-hh" and "--help=" would be refused, "-n" would swallow the next element as its value, and
    // "extra.txt" would be left over. The empty path must still count as element 0: if it were
    // dropped, the "-n" after it would be taken for the program path and the name would be
    // missing.
    const std::vector<std::string> paths = {"-h",      "--help", "-n",        "-hh",
                                            "--help=", "-nn",    "extra.txt", ""};
    for (const Row& row : table()) {
        // The row with no elements has no element 0 to replace, and indexing an empty vector is
        // undefined behaviour. The Table test covers that row.
        if (row.argv.empty()) {
            continue;
        }
        for (const std::string& path : paths) {
            // The table is const and shared, so each path gets a fresh copy of the row.
            std::vector<std::string> argv = row.argv;
            // Replaced, not inserted, so the arguments after it keep their positions. The row
            // "stray", "-n", "fw.bin" becomes "-h", "-n", "fw.bin" and must still be accepted with
            // the name fw.bin.
            argv[0] = path;
            // Quoted after the replacement, so a failure shows the vector that was really parsed,
            // program path included.
            SCOPED_TRACE("argv: " + quoted(argv));
            EXPECT_EQ(describe(parseCommandLine(argv)), describe(row.expected));
        }
    }
}

}  // namespace
