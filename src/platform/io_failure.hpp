// SPDX-License-Identifier: MIT
// The one shape of a failed file operation, for both programs: what was
// done to which file, and why it failed. Each program words its own line
// around it (the sealer's panic, the checker's "fwsealcheck: " line) from
// ioFailureText, and asks the system for its message only there.
#pragma once

#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace fwsealcode::platform {

// `operation` ("open", "read", "create", "write", "rename", "sync",
// "extract to") on `path`, with the system's `error`, or with a `reason` of
// the tool's own when no system call failed. A failure with no operation is
// its reason alone ("out of memory"). The operation and the reason are the
// tool's own fixed texts, which live as long as the program does; only the
// path is the failure's own.
struct IoFailure {
    std::string_view operation;
    std::string path;
    ErrorCode error = 0;
    std::string_view reason;
};

// Why it failed: the failure's own reason, else the system's text for its
// error.
std::string ioFailureReason(System& system, const IoFailure& failure);

// The operation, the path, ": " and why; the reason alone for a failure
// that is no operation on a file.
std::string ioFailureText(System& system, const IoFailure& failure);

}  // namespace fwsealcode::platform
