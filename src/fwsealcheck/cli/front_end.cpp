// SPDX-License-Identifier: MIT
#include "fwsealcheck/cli/front_end.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "checksum/kernels/kernels.hpp"
#include "fwsealcheck/cli/json_report.hpp"
#include "fwsealcheck/cli/options.hpp"
#include "fwsealcheck/cli/usage.hpp"
#include "fwsealcheck/detect/detect.hpp"
#include "fwsealcheck/verify/check.hpp"
#include "shared/aligned_buffer.hpp"

namespace fwsealcode::checker {
namespace {

// "fwsealcheck: " operation " " path ": " reason, and a line end.
std::string ioFailureLine(platform::System& system, const IoFailure& failure) {
    std::string line(kProgramName);
    line += ": ";
    line += failure.operation;
    line += ' ';
    line += failure.path;
    line += ": ";
    line += ioFailureReason(system, failure);
    line += '\n';
    return line;
}

// Where a search's lines go and what stands before them: --detect's answer
// is its output, a way as the options alone and a file found in no way (or
// too many) with "BAD" before the reason; the hint after a failed check is
// an aside on standard error, where the check's own line has said BAD.
struct SearchLines {
    bool standardError;
    std::string_view way;      // before a way's options
    std::string_view verdict;  // before kNothingVerifies or kTooManyWays
};
constexpr SearchLines kDetectLines{false, "", "BAD "};
constexpr SearchLines kHintLines{true, "verifies with ", ""};

// The hint's line for a file whose bytes verify in some way, none of them
// one that its stamped name's kind and tag pass.
constexpr std::string_view kNameFitsNoWay =
    "its bytes verify, but not with its stamped name's kind and tag";

// Whether the whole check of the file, named as `name` says, passes under
// `way`, whose bytes verify: a stamped name's kind must be the way's, and
// its tag the file's trailing word (the same under every way).
bool namePasses(const StampedName& name, const DetectResult& result, const Detection& way) {
    if (!name.kind) {
        return true;
    }
    return result.trailing && checkName(name, way.kind, *result.trailing) == NameVerdict::Good;
}

// A way as the hint gives it: options that can be pasted as they stand,
// and a range said in words after its first block size.
std::string hintText(const Detection& way) {
    std::string text = pastedOptionsText(way);
    if (way.blockTo != way.blockFrom) {
        text += " (or any block size from " + std::to_string(way.blockFrom) + " to " +
                std::to_string(way.blockTo) + ")";
    }
    return text;
}

// Searches the options under which `path` verifies and writes what was
// found, one line per way; an I/O failure goes to standard error as
// everywhere. For the hint (`name` given) only the ways under which the
// whole check of the file by that name passes.
DetectResult searchOptions(platform::System& system, const std::string& path,
                           std::span<std::uint8_t> buffer, const SearchLines& lines,
                           const StampedName* name = nullptr) {
    const auto write = [&](const std::string& text) {
        if (lines.standardError) {
            system.writeStandardError(text);
        } else {
            system.writeStandardOutput(text);
        }
    };
    const std::string lead = path + ": ";
    std::vector<Detection> ways;
    const DetectResult result = detectFile(
        system, path, buffer,
        [&](const Detection& d) {
            if (name != nullptr) {
                ways.push_back(d);
            } else {
                write(lead + std::string(lines.way) + optionsText(d) + "\n");
            }
        },
        system.processorCount());
    if (result.failure) {
        system.writeStandardError(ioFailureLine(system, *result.failure));
    } else if (result.tooMany) {
        write(lead + std::string(lines.verdict) + std::string(kTooManyWays) + "\n");
    } else if (result.count == 0) {
        write(lead + std::string(lines.verdict) + std::string(kNothingVerifies) + "\n");
    } else if (name != nullptr) {
        bool any = false;
        for (const Detection& way : ways) {
            if (namePasses(*name, result, way)) {
                any = true;
                write(lead + std::string(lines.way) + hintText(way) + "\n");
            }
        }
        if (!any) {
            write(lead + std::string(kNameFitsNoWay) + "\n");
        }
    }
    return result;
}

FileError fileError(platform::System& system, const IoFailure& failure) {
    return FileError{failure.operation, failure.path, ioFailureReason(system, failure)};
}

// The same search for --json: every way gathered for the file's one object,
// and any failure put in it. For the hint (`name` given) only the ways the
// whole check passes under, and whether the name passes none of the ways the
// bytes verify in.
SearchFound searchWays(platform::System& system, const std::string& path,
                       std::span<std::uint8_t> buffer, const StampedName* name = nullptr) {
    SearchFound found;
    const DetectResult result = detectFile(
        system, path, buffer, [&](const Detection& d) { found.ways.push_back(d); },
        system.processorCount());
    if (result.failure) {
        found.error = fileError(system, *result.failure);
        found.ways.clear();
    }
    found.tooMany = result.tooMany;
    if (name != nullptr && !found.ways.empty()) {
        std::erase_if(found.ways,
                      [&](const Detection& way) { return !namePasses(*name, result, way); });
        found.nameFitsNoWay = found.ways.empty();
    }
    return found;
}

// --detect's status for a file: found in some way, in none, or not searched.
int detectStatus(bool failedOrTooMany, bool found) {
    if (failedOrTooMany) {
        return kExitUnreadable;
    }
    return found ? kExitVerified : kExitBad;
}

// --detect of one file; gives its status.
int detectOne(platform::System& system, const CheckCommand& command, const std::string& path,
              std::span<std::uint8_t> buffer) {
    if (command.json) {
        const SearchFound found = searchWays(system, path, buffer);
        system.writeStandardOutput(detectObject(path, found));
        return detectStatus(found.error || found.tooMany, !found.ways.empty());
    }
    const DetectResult result = searchOptions(system, path, buffer, kDetectLines);
    return detectStatus(result.failure || result.tooMany, result.count != 0);
}

// Where each option of a check comes from.
OptionsFrom optionsFrom(const CheckCommand& command, const StampedName& name) {
    const auto from = [](bool given) { return given ? OptionFrom::Given : OptionFrom::Default; };
    OptionsFrom options{from(command.given.kind), from(command.given.order),
                        from(command.given.block)};
    if (!command.given.kind && name.kind) {
        options.kind = OptionFrom::Name;
    }
    return options;
}

// The check of one file; gives its status. A file that fails under options
// the command line left to their defaults was perhaps sealed with others:
// the ways it verifies follow as a hint, which leaves the status as the
// check gave it. A file whose bytes verified and whose stamped name's tag
// alone is wrong gets none: no option would change that. With --json, the
// verdict, any failure and the hint go into the file's one object. The
// name checked, and the kind it gives, are those of the file opened
// (judgedName), whatever name it was opened by.
int checkOne(platform::System& system, const CheckCommand& command, const std::string& path,
             std::span<std::uint8_t> buffer) {
    const FileToCheck opened = openToCheck(system, path);
    const StampedName& name = opened.name;
    const Layout layout = layoutFor(name, command.kind, command.bigEndian, command.blockSize);
    const FileResult result =
        checkFile(system, path, opened, layout, buffer, command.extractTo, system.processorCount());
    const Verdict* verdict = result.verdict();
    const bool hint = verdict != nullptr && !verdict->good() && !command.given.all() &&
                      verdict->name != NameVerdict::WrongTag;
    if (command.json) {
        CheckReport report{.path = path,
                           .layout = layout,
                           .from = optionsFrom(command, name),
                           .name = name,
                           .verdict = verdict,
                           .error = std::nullopt,
                           .extractTo = command.extractTo,
                           .search = std::nullopt};
        if (const IoFailure* failure = result.failure()) {
            report.error = fileError(system, *failure);
        }
        if (hint) {
            report.search = searchWays(system, path, buffer, &name);
        }
        system.writeStandardOutput(checkObject(report));
    } else if (const IoFailure* failure = result.failure()) {
        system.writeStandardError(ioFailureLine(system, *failure));
    } else {
        system.writeStandardOutput(reportLine(path, layout, *verdict));
        if (hint) {
            searchOptions(system, path, buffer, kHintLines, &name);
        }
    }
    if (verdict == nullptr) {
        return kExitUnreadable;
    }
    return verdict->good() ? kExitVerified : kExitBad;
}

// The run once its System exists: the command line, then every file.
int runCommand(platform::System& system, std::span<const std::string> argv) {
    const ParseOutcome outcome = parseCommandLine(argv);
    if (std::holds_alternative<ShowHelp>(outcome)) {
        system.writeStandardOutput(helpText());
        return kExitVerified;
    }
    if (std::holds_alternative<ShowVersion>(outcome)) {
        system.writeStandardOutput(versionText(checksum::kernels::selectedKernels()));
        return kExitVerified;
    }
    if (const auto* refused = std::get_if<Refused>(&outcome)) {
        system.writeStandardError(refusalText(refused->message));
        return kExitUnreadable;
    }
    const CheckCommand& command = std::get<CheckCommand>(outcome);

    // On a page boundary: the system copies from its page cache into such a
    // buffer several times faster than into one a few bytes off a line.
    shared::AlignedBuffer aligned(kBufferSize);
    const std::span<std::uint8_t> buffer = aligned.bytes();

    int status = kExitVerified;
    for (const std::string& path : command.files) {
        status = std::max(status, command.detect ? detectOne(system, command, path, buffer)
                                                 : checkOne(system, command, path, buffer));
    }
    return status;
}

}  // namespace

int runChecker(platform::System& system, std::span<const std::string> argv) {
    try {
        return runCommand(system, argv);
    } catch (const std::bad_alloc&) {
        // Every file, lock and thread of the run was let go of on the way
        // out, an unfinished extract's working name removed with it. What
        // went out before went whole: a line, a JSON object, is built first
        // and written in one piece, so no half of one stands before this.
        system.writeStandardError(kOutOfMemoryLine);
        return kExitUnreadable;
    }
}

}  // namespace fwsealcode::checker
