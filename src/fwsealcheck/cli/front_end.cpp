// SPDX-License-Identifier: MIT
#include "fwsealcheck/cli/front_end.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "checksum/kernels/kernels.hpp"
#include "fwsealcheck/cli/json_report.hpp"
#include "fwsealcheck/cli/options.hpp"
#include "fwsealcheck/cli/report.hpp"
#include "fwsealcheck/cli/text_report.hpp"
#include "fwsealcheck/cli/usage.hpp"
#include "fwsealcheck/detect/detect.hpp"
#include "fwsealcheck/verify/check.hpp"
#include "shared/aligned_buffer.hpp"

namespace fwsealcode::checker {
namespace {

// Whether the whole check of the file, named as `name` says, passes under
// `way`, whose bytes verify: a stamped name's kind must be the way's, and
// its tag the file's trailing word (the same under every way).
bool namePasses(const StampedName& name, const DetectResult& result, const Detection& way) {
    if (!name.kind) {
        return true;
    }
    return result.trailing && checkName(name, way.kind, *result.trailing) == NameVerdict::Good;
}

// Searches the options under which `path` verifies: every way, or the
// failure that ended the search. For the hint (`name` given) only the ways
// under which the whole check of the file by that name passes, and whether
// the name passes none of the ways the bytes verify in.
SearchReport searchReport(platform::System& system, const std::string& path,
                          std::span<std::uint8_t> buffer, const StampedName* name = nullptr) {
    SearchReport search;
    const DetectResult result = detectFile(
        system, path, buffer, [&](const Detection& d) { search.ways.push_back(d); },
        system.processorCount());
    if (result.failure) {
        search.error = fileError(system, *result.failure);
        search.ways.clear();
    }
    search.tooMany = result.tooMany;
    if (name != nullptr && !search.ways.empty()) {
        std::erase_if(search.ways,
                      [&](const Detection& way) { return !namePasses(*name, result, way); });
        search.nameFitsNoWay = search.ways.empty();
    }
    return search;
}

// Writes a rendering: standard output first, as the lines come in a run.
void write(platform::System& system, const Rendering& rendering) {
    if (!rendering.out.empty()) {
        system.writeStandardOutput(rendering.out);
    }
    if (!rendering.err.empty()) {
        system.writeStandardError(rendering.err);
    }
}

// --detect of one file; gives its status: found in some way, in none, or
// not searched.
int detectOne(platform::System& system, const Renderer& renderer, const std::string& path,
              std::span<std::uint8_t> buffer) {
    const DetectReport report{path, searchReport(system, path, buffer)};
    write(system, renderer.searched(report));
    if (report.search.error || report.search.tooMany) {
        return kExitUnreadable;
    }
    return report.search.ways.empty() ? kExitBad : kExitVerified;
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

// A check's verdict, or its I/O failure with the reason in words.
std::variant<Verdict, FileError> outcomeOf(platform::System& system, const FileResult& result) {
    if (const Verdict* verdict = result.verdict()) {
        return *verdict;
    }
    return fileError(system, *result.failure());
}

// The report of the check of the file `opened` by `path`, all but the
// hint. The name checked, and the kind it gives, are those of the file
// opened (judgedName), whatever name it was opened by.
CheckReport checkReport(platform::System& system, const CheckCommand& command,
                        const std::string& path, const FileToCheck& opened,
                        std::span<std::uint8_t> buffer) {
    const StampedName& name = opened.name;
    const Layout layout = layoutFor(name, command.kind, command.byteOrder, command.blockSize);
    const FileResult result =
        checkFile(system, path, opened, layout, buffer, command.extractTo, system.processorCount());
    CheckReport report{.path = path,
                       .layout = layout,
                       .from = optionsFrom(command, name),
                       .name = name,
                       .outcome = outcomeOf(system, result),
                       .extract = std::nullopt,
                       .search = std::nullopt};
    if (command.extractTo) {
        // checkFile makes OUT durable after every good check, or fails.
        const Verdict* verdict = report.verdict();
        report.extract = ExtractReport{*command.extractTo, verdict != nullptr && verdict->good()};
    }
    return report;
}

// Whether the ways a checked file verifies follow as a hint: a file that
// fails under options the command line left to their defaults was perhaps
// sealed with others. A file whose bytes verified and whose stamped name's
// tag alone is wrong gets none: no option would change that.
bool wantsHint(const CheckCommand& command, const CheckReport& report) {
    const Verdict* verdict = report.verdict();
    return verdict != nullptr && !verdict->good() && !command.given.all() &&
           verdict->name != NameVerdict::WrongTag;
}

// The check of one file; gives its status, which the hint leaves as the
// check gave it. The check's answer goes out before the hint is searched.
int checkOne(platform::System& system, const Renderer& renderer, const CheckCommand& command,
             const std::string& path, std::span<std::uint8_t> buffer) {
    const FileToCheck opened = openToCheck(system, path);
    CheckReport report = checkReport(system, command, path, opened, buffer);
    write(system, renderer.checked(report));
    if (wantsHint(command, report)) {
        report.search = searchReport(system, path, buffer, &report.name);
    }
    write(system, renderer.finished(report));
    const Verdict* verdict = report.verdict();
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

    // The one choice of how reports are written, for the whole run.
    const TextReport text;
    const JsonReport json;
    const Renderer& renderer = command.json ? static_cast<const Renderer&>(json) : text;

    int status = kExitVerified;
    for (const std::string& path : command.files) {
        status =
            std::max(status, command.detect ? detectOne(system, renderer, path, buffer)
                                            : checkOne(system, renderer, command, path, buffer));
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
