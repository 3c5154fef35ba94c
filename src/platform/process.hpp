// SPDX-License-Identifier: MIT
// What the entry needs of the process itself: the argument vector as UTF-8
// texts and the way out with an exit status (posix_process.cpp,
// win32_process.cpp).
#pragma once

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

// The text of an abort for a lack of memory.
inline constexpr const char* kOutOfMemoryPanic = "panic: out of memory\n\ntrace:\n    main\n";

// Writes kOutOfMemoryPanic to standard error and ends the process with status
// 2, allocating nothing: for the entry to hand to std::set_new_handler while
// it makes the System, when the run time may be unable even to throw.
[[noreturn]] void exitOutOfMemory();

// What a program of this project does once its System and arguments exist.
using Program = int (*)(System& system, std::span<const std::string> args);

// The whole of an entry: makes the native System and the argument vector,
// runs `program` and ends the process with its status. Until the System and
// the arguments are made, a failed allocation ends the run at once through
// exitOutOfMemory (program.cpp).
[[noreturn]] void runProgram(int argc, char** argv, Program program);

}  // namespace fwsealcode::platform
