// SPDX-License-Identifier: MIT
// What the entry needs of the process itself: the argument vector as UTF-8
// texts and the way out with an exit status (posix_process.cpp,
// win32_process.cpp).
#pragma once

#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace fwsealcode::platform {

// The argument vector, element 0 included. POSIX takes main's argv as it is;
// Windows ignores both and reads the process's command line.
std::vector<std::string> argumentVector(int argc, char** argv);

// Ends the process with `status`.
[[noreturn]] void exitProcess(int status);

// The sealer's text of an abort for a lack of memory.
inline constexpr char kOutOfMemoryPanic[] = "panic: out of memory\n\ntrace:\n    main\n";

// Writes `text` to standard error and ends the process with status 2,
// allocating nothing.
[[noreturn]] void exitWritingError(const char* text);

// Ends the run for a lack of memory with the program's own text (the
// sealer's kOutOfMemoryPanic, fwsealcheck's line): for the entry to hand to
// std::set_new_handler while it makes the System, when the run time may be
// unable even to throw. A template, so that each program's handler knows
// its text without anything kept beside it.
template <const char* kText>
[[noreturn]] void exitOutOfMemory() {
    exitWritingError(kText);
}

// What a program of this project does once its System and arguments exist.
using Program = int (*)(System& system, std::span<const std::string> args);

// The whole of an entry: makes the native System and the argument vector,
// runs `program` and ends the process with its status. Until the System and
// the arguments are made, a failed allocation ends the run at once through
// `outOfMemory` (an exitOutOfMemory; program.cpp).
[[noreturn]] void runProgram(int argc, char** argv, Program program, std::new_handler outOfMemory);

}  // namespace fwsealcode::platform
