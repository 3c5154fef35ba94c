// SPDX-License-Identifier: MIT
// The Windows command-line splitter.
//
// The input is read two ways. As an argument vector (elements separated by
// NUL bytes): quoted for the classic rules and joined by blanks, the line
// splits back into exactly that vector, element 0 included. As a raw line:
// the split never fails, and quoting what it gave and splitting again gives
// the same arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "platform/command_line.hpp"

namespace {

using fwsealcode::fuzz::require;
using fwsealcode::platform::splitCommandLine;

// One argument in double quotes: a run of backslashes is doubled when a
// double quote follows it (the argument's own, escaped, or the closing one),
// and left alone otherwise.
std::string quoted(std::string_view arg) {
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            text.append(2 * backslashes + 1, '\\');
        } else {
            text.append(backslashes, '\\');
        }
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, '\\');
    text += '"';
    return text;
}

std::string lineOf(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        line += line.empty() ? "" : " ";
        line += quoted(arg);
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> args(1);
    for (const char c : input) {
        if (c == '\0') {
            args.emplace_back();
        } else {
            args.back() += c;
        }
    }
    require(splitCommandLine(lineOf(args)) == args, "a quoted vector splits back unchanged");

    const std::vector<std::string> split = splitCommandLine(input);
    if (!split.empty()) {
        require(splitCommandLine(lineOf(split)) == split, "quoting what a split gave is stable");
    }
    for (const std::string& arg : split) {
        require(arg.find('\0') == std::string::npos || input.find('\0') != std::string_view::npos,
                "a split adds no bytes of its own");
    }
    return 0;
}
