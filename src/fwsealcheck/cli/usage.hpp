// SPDX-License-Identifier: MIT
// The texts fwsealcheck shows about itself: the help (standard output), the
// version line, and the refusal of a command line (standard error).
#pragma once

#include <string>
#include <string_view>

#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checker {

// "usage: fwsealcheck [-t KIND] ..." and a line end.
std::string usageLine();

// The whole help: usage line, what the tool does, every option, the output
// line and the exit statuses.
std::string helpText();

// "fwsealcheck <version>", the version being the project's own, given by the
// build; then "kernels: " and the names of the CRC-32, sum32 and scan kernels
// that `kernels` says this processor runs, so that a user can tell which road
// a check took. Each line with its line end.
std::string versionText(const checksum::kernels::KernelChoice& kernels);

// A refused command line: the reason, the usage line and where the help is.
std::string refusalText(std::string_view message);

}  // namespace fwsealcode::checker
