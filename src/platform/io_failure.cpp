// SPDX-License-Identifier: MIT
#include "platform/io_failure.hpp"

namespace fwsealcode::platform {

std::string ioFailureReason(System& system, const IoFailure& failure) {
    return failure.reason.empty() ? system.systemMessage(failure.error)
                                  : std::string(failure.reason);
}

std::string ioFailureText(System& system, const IoFailure& failure) {
    if (failure.operation.empty()) {
        return std::string(failure.reason);
    }
    std::string text(failure.operation);
    text += ' ';
    text += failure.path;
    text += ": ";
    text += ioFailureReason(system, failure);
    return text;
}

}  // namespace fwsealcode::platform
