// SPDX-License-Identifier: MIT
#include "platform/command_line.hpp"

#include <cstddef>
#include <utility>

#include "platform/text.hpp"

namespace fwsealcode::platform {
namespace {

template <typename Char>
bool isBlank(Char c) {
    return c == Char{' '} || c == Char{'\t'};
}

// The rules of command_line.hpp, on UTF-8 bytes or on UTF-16 units alike:
// every unit they look at is ASCII.
template <typename Char>
std::vector<std::basic_string<Char>> split(std::basic_string_view<Char> line) {
    std::vector<std::basic_string<Char>> args;
    std::size_t i = 0;
    const std::size_t end = line.size();
    for (;;) {
        while (i < end && isBlank(line[i])) {
            ++i;
        }
        if (i == end) {
            return args;
        }
        std::basic_string<Char> arg;
        bool quoted = false;
        while (i < end && (quoted || !isBlank(line[i]))) {
            std::size_t backslashes = 0;
            while (i < end && line[i] == Char{'\\'}) {
                ++backslashes;
                ++i;
            }
            if (i < end && line[i] == Char{'"'}) {
                arg.append(backslashes / 2, Char{'\\'});
                if (backslashes % 2 == 1) {
                    arg.push_back(Char{'"'});
                } else if (quoted && i + 1 < end && line[i + 1] == Char{'"'}) {
                    // "" inside a stretch: one literal quote, and the stretch
                    // is over.
                    arg.push_back(Char{'"'});
                    quoted = false;
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, Char{'\\'});
                if (i < end && (quoted || !isBlank(line[i]))) {
                    arg.push_back(line[i]);
                    ++i;
                }
            }
        }
        args.push_back(std::move(arg));
    }
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
    return split(line);
}

std::vector<std::string> splitWideCommandLine(std::u16string_view line) {
    // Split first, as the C run time splits the UTF-16 it is given: the
    // halves of a pair that a quote stands between meet in the argument,
    // and make one character there, not two unpaired surrogates.
    std::vector<std::string> args;
    for (const std::u16string& arg : split(line)) {
        args.push_back(utf16ToWtf8(arg));
    }
    return args;
}

}  // namespace fwsealcode::platform
