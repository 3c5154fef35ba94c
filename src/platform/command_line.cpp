// SPDX-License-Identifier: MIT
#include "platform/command_line.hpp"

#include <cstddef>
#include <utility>

#include "platform/text.hpp"

namespace fwsealcode::platform {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t end = line.size();
    for (;;) {
        while (i < end && isBlank(line[i])) {
            ++i;
        }
        if (i == end) {
            return args;
        }
        std::string arg;
        bool quoted = false;
        while (i < end && (quoted || !isBlank(line[i]))) {
            std::size_t backslashes = 0;
            while (i < end && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < end && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg.push_back('"');
                } else if (quoted && i + 1 < end && line[i + 1] == '"') {
                    // "" inside a stretch: one literal quote, and the stretch
                    // is over.
                    arg.push_back('"');
                    quoted = false;
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < end && (quoted || !isBlank(line[i]))) {
                    arg.push_back(line[i]);
                    ++i;
                }
            }
        }
        args.push_back(std::move(arg));
    }
}

std::vector<std::string> splitWideCommandLine(std::u16string_view line) {
    return splitCommandLine(utf16ToWtf8(line));
}

}  // namespace fwsealcode::platform
