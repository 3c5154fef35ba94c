// SPDX-License-Identifier: MIT
// The process on POSIX: main's argv as it is, exit().
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/process.hpp"

namespace fwsealcode::platform {

std::vector<std::string> argumentVector(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return args;
}

void exitProcess(int status) {
    std::exit(status);
}

void exitWritingError(const char* text) {
    // One short write, as the text is: a loop would gain nothing here.
    (void)::write(STDERR_FILENO, text, std::strlen(text));
    ::_exit(2);
}

}  // namespace fwsealcode::platform
