// SPDX-License-Identifier: MIT
// What the entry needs of the process itself: the argument vector as UTF-8
// texts and the way out with an exit status (posix_process.cpp,
// win32_process.cpp).
#pragma once

#include <string>
#include <vector>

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

}  // namespace fwsealcode::platform
