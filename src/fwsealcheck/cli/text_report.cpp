// SPDX-License-Identifier: MIT
#include "fwsealcheck/cli/text_report.hpp"

#include <cstdio>

#include "checksum/checksum.hpp"
#include "format/stamped_name.hpp"
#include "fwseal_verify.h"
#include "fwsealcheck/cli/options.hpp"
#include "platform/io_failure.hpp"

namespace fwsealcode::checker {
namespace {

// "fwsealcheck: " and the failure in the words both programs use for one
// (operation " " path ": " reason), and a line end.
std::string errorLine(const FileError& error) {
    std::string line(kProgramName);
    line += ": ";
    line += platform::ioFailureText(error.failure, error.message);
    line += '\n';
    return line;
}

// "FILE: ok", or "FILE: BAD " and what failed; with a line end.
std::string verdictLine(std::string_view path, const Layout& layout, const Verdict& verdict) {
    std::string line(path);
    if (verdict.good()) {
        line += ": ok\n";
    } else {
        line += ": BAD ";
        line += failureText(layout, verdict);
        line += '\n';
    }
    return line;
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

}  // namespace

std::string_view whyNoWay(const SearchReport& search) {
    if (search.tooMany) {
        return kTooManyWays;
    }
    if (search.nameFitsNoWay) {
        return kNameFitsNoWay;
    }
    return search.ways.empty() ? kNothingVerifies : std::string_view();
}

Rendering TextReport::checked(const CheckReport& report) const {
    if (const FileError* error = report.error()) {
        return {"", errorLine(*error)};
    }
    return {verdictLine(report.path, report.layout, *report.verdict()), ""};
}

// The hint is an aside on standard error, where the check's own line has
// said BAD: a way as options that can be pasted, after "verifies with ".
Rendering TextReport::finished(const CheckReport& report) const {
    if (!report.search) {
        return {};
    }
    const SearchReport& search = *report.search;
    if (search.error) {
        return {"", errorLine(*search.error)};
    }
    const std::string lead = report.path + ": ";
    if (const std::string_view why = whyNoWay(search); !why.empty()) {
        return {"", lead + std::string(why) + "\n"};
    }
    Rendering rendering;
    for (const Detection& way : search.ways) {
        rendering.err += lead + "verifies with " + hintText(way) + "\n";
    }
    return rendering;
}

// --detect's answer is its output: a way as the options alone, a file found
// in no way (or too many) with "BAD" before the reason.
Rendering TextReport::searched(const DetectReport& report) const {
    const SearchReport& search = report.search;
    if (search.error) {
        return {"", errorLine(*search.error)};
    }
    const std::string lead = report.path + ": ";
    if (const std::string_view why = whyNoWay(search); !why.empty()) {
        return {lead + "BAD " + std::string(why) + "\n", ""};
    }
    Rendering rendering;
    for (const Detection& way : search.ways) {
        rendering.out += lead + optionsText(way) + "\n";
    }
    return rendering;
}

std::string wordText(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

std::string failureText(const Layout& layout, const Verdict& verdict) {
    const fwsv_failure& f = verdict.failure;
    switch (f.status) {
        case FWSV_OK:
            break;
        case FWSV_ERR_LENGTH:
            if (f.expected < 4) {
                return "length " + std::to_string(f.expected) + ": shorter than the trailing word";
            }
            return "length " + std::to_string(f.expected) +
                   ": no image gives a file of this length in blocks of " +
                   std::to_string(layout.blockSize) + " bytes";
        case FWSV_ERR_BLOCK:
            return "block " + std::to_string(f.block) + " at image offset " +
                   std::to_string(f.image_offset) + ": word at file offset " +
                   std::to_string(f.file_offset) + " is " + wordText(f.found) + ", computed " +
                   wordText(f.computed);
        case FWSV_ERR_TRAILING:
            return "trailing word at file offset " + std::to_string(f.file_offset) + " is " +
                   wordText(f.found) + ", computed " + wordText(f.computed);
        case FWSV_ERR_SHORT:
            return "the file ended after " + std::to_string(f.received) + " of " +
                   std::to_string(f.expected) + " bytes (it changed while it was read)";
        case FWSV_ERR_EXTRA:
            return "the file went on past " + std::to_string(f.expected) +
                   " bytes (it changed while it was read)";
        default:
            return "refused by the checker (status " + std::to_string(static_cast<int>(f.status)) +
                   ")";
    }
    switch (verdict.name) {
        case NameVerdict::OtherKind:
            return "name is stamped " +
                   std::string(checksum::nameOf(verdict.nameKind.value_or(checksum::Kind::Sum32))) +
                   ", checked as " + std::string(checksum::nameOf(layout.kind));
        case NameVerdict::WrongTag:
            return "name tag " + verdict.nameTag + ", trailing word " +
                   format::tagOf(verdict.trailing);
        case NameVerdict::NotStamped:
        case NameVerdict::Good:
            break;
    }
    return "";
}

std::string pastedOptionsText(const Detection& detection) {
    std::string text = "-t ";
    text += checksum::nameOf(detection.kind);
    text += " -e ";
    text += format::byteOrderName(detection.byteOrder);
    text += " -s ";
    text += std::to_string(detection.blockFrom);
    return text;
}

std::string optionsText(const Detection& detection) {
    std::string text = pastedOptionsText(detection);
    if (detection.blockTo != detection.blockFrom) {
        text += "..";
        text += std::to_string(detection.blockTo);
    }
    return text;
}

}  // namespace fwsealcode::checker
