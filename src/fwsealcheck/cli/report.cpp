// SPDX-License-Identifier: MIT
#include "fwsealcheck/cli/report.hpp"

namespace fwsealcode::checker {

FileError fileError(platform::System& system, const IoFailure& failure) {
    return FileError{failure, platform::ioFailureReason(system, failure)};
}

}  // namespace fwsealcode::checker
