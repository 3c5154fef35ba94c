// SPDX-License-Identifier: MIT
#include "fwsealcheck/cli/usage.hpp"

#include <cstddef>

#include "fwsealcheck/cli/options.hpp"

#ifndef FWSEALCODE_VERSION
#error "the build gives the project's version as FWSEALCODE_VERSION"
#endif

namespace fwsealcode::checker {
namespace {

constexpr std::size_t kHelpColumn = 24;

}  // namespace

std::string usageLine() {
    std::string line = "usage: ";
    line += kProgramName;
    line += " [-t KIND] [-e ORDER] [-s BLOCK] [-x OUT] [--json] FILE...\n";
    line += "       ";
    line += kProgramName;
    line += " --detect [--json] FILE...\n";
    return line;
}

std::string helpText() {
    std::string text = usageLine();
    text +=
        "\n"
        "Checks upgrade files made by fwsealcode: every block word, the trailing word\n"
        "and, when the name is a stamped one (NAME.crc32[1c0a1881]), its kind and tag.\n"
        "The files are only read.\n"
        "\n"
        "Options:\n";
    for (const Option& option : optionTable()) {
        std::string line = "  -";
        line += option.letter;
        line += ", --";
        line += option.longName;
        if (!option.valueName.empty()) {
            line += ' ';
            line += option.valueName;
        }
        if (line.size() + 2 > kHelpColumn) {
            line += '\n';
            line.append(kHelpColumn, ' ');
        } else {
            line.append(kHelpColumn - line.size(), ' ');
        }
        // A help text's own line breaks continue in the help column.
        for (const char c : option.help) {
            line += c;
            if (c == '\n') {
                line.append(kHelpColumn, ' ');
            }
        }
        text += line;
        text += '\n';
    }
    text +=
        "\n"
        "Output, one line per FILE:\n"
        "  FILE: ok\n"
        "  FILE: BAD what failed (block number, byte offsets, word found and computed)\n"
        "  FILE: -t KIND -e ORDER -s BLOCK     (--detect; one line per way it verifies)\n"
        "\n"
        "With --json, one JSON object per FILE instead, on one line, with the verdict,\n"
        "the options, what failed, the ways it verifies and any error in it; standard\n"
        "error then has only a refused command line (or a lack of memory). The\n"
        "statuses stay the same. See fwsealcheck(1).\n"
        "\n"
        "Exit status:\n"
        "  0  every FILE verified (--detect: each in at least one way), or the help\n"
        "     or the version was shown\n"
        "  1  some FILE did not verify (its line says BAD), whatever the search for\n"
        "     its options found\n"
        "  2  a FILE could not be read, OUT could not be written, --detect found a\n"
        "     FILE verifying in too many ways to list, the command line was refused,\n"
        "     or memory ran short\n";
    return text;
}

std::string versionText(const checksum::kernels::KernelChoice& kernels) {
    std::string text(kProgramName);
    text += ' ';
    text += FWSEALCODE_VERSION;
    text += "\nkernels: ";
    text += kernels.crc;
    text += ", ";
    text += kernels.sum;
    text += ", ";
    text += kernels.scan;
    text += '\n';
    return text;
}

std::string refusalText(std::string_view message) {
    std::string text(kProgramName);
    text += ": ";
    text += message;
    text += '\n';
    text += usageLine();
    text += "Try '";
    text += kProgramName;
    text += " --help' for more information.\n";
    return text;
}

}  // namespace fwsealcode::checker
