// SPDX-License-Identifier: MIT
#include "platform/io_failure.hpp"

namespace fwsealcode::platform {

std::string ioFailureReason(System& system, const IoFailure& failure) {
    return failure.reason.empty() ? system.systemMessage(failure.error)
                                  : std::string(failure.reason);
}

std::string ioFailureText(System& system, const IoFailure& failure) {
    return ioFailureText(failure, ioFailureReason(system, failure));
}

std::string ioFailureText(const IoFailure& failure, std::string_view reason) {
    if (failure.operation.empty()) {
        return std::string(reason);
    }
    std::string text(failure.operation);
    text += ' ';
    text += failure.path;
    text += ": ";
    text += reason;
    return text;
}

}  // namespace fwsealcode::platform
