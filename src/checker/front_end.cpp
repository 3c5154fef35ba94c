// SPDX-License-Identifier: MIT
#include "checker/front_end.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "checker/check.hpp"
#include "checker/detect.hpp"
#include "checker/options.hpp"
#include "checker/usage.hpp"
#include "shared/aligned_buffer.hpp"

namespace fwsealcode::checker {

int runChecker(platform::System& system, std::span<const std::string> argv) {
    const ParseOutcome outcome = parseCommandLine(argv);
    if (std::holds_alternative<ShowHelp>(outcome)) {
        system.writeStandardOutput(helpText());
        return kExitVerified;
    }
    if (std::holds_alternative<ShowVersion>(outcome)) {
        system.writeStandardOutput(versionText());
        return kExitVerified;
    }
    if (const auto* refused = std::get_if<Refused>(&outcome)) {
        system.writeStandardError(refusalText(refused->message));
        return kExitUnreadable;
    }
    const CheckCommand& command = std::get<CheckCommand>(outcome);

    // On a page boundary: the system copies from its page cache into such a
    // buffer several times faster than into one a few bytes off a line.
    std::optional<shared::AlignedBuffer> aligned;
    try {
        aligned.emplace(kBufferSize);
    } catch (const std::bad_alloc&) {
        system.writeStandardError(std::string(kProgramName) + ": out of memory\n");
        return kExitUnreadable;
    }
    const std::span<std::uint8_t> buffer = aligned->bytes();

    int status = kExitVerified;
    for (const std::string& path : command.files) {
        if (command.detect) {
            const DetectResult result = detectFile(
                system, path, buffer,
                [&](const Detection& d) {
                    system.writeStandardOutput(path + ": " + optionsText(d) + "\n");
                },
                system.processorCount());
            if (result.failure) {
                system.writeStandardError(ioFailureLine(system, *result.failure));
                status = kExitUnreadable;
            } else if (result.tooMany) {
                system.writeStandardOutput(path + ": BAD " + std::string(kTooManyWays) + "\n");
                status = kExitUnreadable;
            } else if (result.count == 0) {
                system.writeStandardOutput(path + ": BAD " + std::string(kNothingVerifies) + "\n");
                status = std::max(status, kExitBad);
            }
            continue;
        }
        const StampedName name = stampedName(path);
        const Layout layout = layoutFor(name, command.kind, command.bigEndian, command.blockSize);
        const FileResult result = checkFile(system, path, name, layout, buffer, command.extractTo,
                                            system.processorCount());
        if (const IoFailure* failure = result.failure()) {
            system.writeStandardError(ioFailureLine(system, *failure));
            status = kExitUnreadable;
            continue;
        }
        const Verdict& verdict = *result.verdict();
        system.writeStandardOutput(reportLine(path, layout, verdict));
        if (!verdict.good()) {
            status = std::max(status, kExitBad);
        }
    }
    return status;
}

}  // namespace fwsealcode::checker
