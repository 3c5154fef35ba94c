// SPDX-License-Identifier: MIT
// The steps of the entry: parse the command line, then show the usage screen
// or run one build. Kept apart from main() so that a test can run the whole
// tool on a System of its own.
#pragma once

#include <span>
#include <string>

#include "platform/system.hpp"

namespace fwsealcode::cli {

// Exit statuses of a run.
inline constexpr int kExitSuccess = 0;     // built and stamped, or the help screen
inline constexpr int kExitNotStamped = 1;  // built, but not stamped or not durable
inline constexpr int kExitFailure = 2;     // command line refused, unrecognised kind, or an abort

// Runs the tool on an argument vector (element 0 is the program path) and
// gives the exit status.
int runTool(platform::System& system, std::span<const std::string> argv);

}  // namespace fwsealcode::cli
