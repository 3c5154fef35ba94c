// SPDX-License-Identifier: MIT
// The steps of fwsealcheck's entry: parse the command line, then show a text
// or check (or detect) every file. Kept apart from main() so that a test can
// run the whole tool on a System of its own.
#pragma once

#include <span>
#include <string>

#include "platform/system.hpp"

namespace fwsealcode::checker {

inline constexpr int kExitVerified = 0;    // every file verified; or help or version shown
inline constexpr int kExitBad = 1;         // some file did not verify
inline constexpr int kExitUnreadable = 2;  // a file could not be read, or the line was refused

// The one answer to a lack of memory, whatever ran short (the run's
// buffer, a search's candidates, a line, the System at the start), with
// kExitUnreadable.
inline constexpr char kOutOfMemoryLine[] = "fwsealcheck: out of memory\n";

// Runs the tool on an argument vector (element 0 is the program path) and
// gives the exit status.
int runChecker(platform::System& system, std::span<const std::string> argv);

}  // namespace fwsealcode::checker
