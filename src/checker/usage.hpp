// SPDX-License-Identifier: MIT
// The texts fwsealcheck shows about itself: the help (standard output), the
// version line, and the refusal of a command line (standard error).
#pragma once

#include <string>
#include <string_view>

namespace fwsealcode::checker {

// "usage: fwsealcheck [-t KIND] ..." and a line end.
std::string usageLine();

// The whole help: usage line, what the tool does, every option, the output
// line and the exit statuses.
std::string helpText();

// "fwsealcheck <version>" and a line end; the version is the project's own,
// given by the build.
std::string versionText();

// A refused command line: the reason, the usage line and where the help is.
std::string refusalText(std::string_view message);

}  // namespace fwsealcode::checker
