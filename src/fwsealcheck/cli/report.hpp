// SPDX-License-Identifier: MIT
// The answer about one file, as a value, and the one interface through
// which it is written out.
//
// The front end builds one report per file: a check's (what was checked and
// how, the verdict or the I/O failure, the extract, the hint), or a search's
// of --detect (the ways, too many of them, none, or the failure). A Renderer
// turns the report into what goes to standard output and standard error:
// lines (text_report) or one JSON object (json_report), chosen once for the
// whole run. Every answer the two give is read off the same report, so they
// cannot disagree: there is no second place where a verdict, a way or a
// failure is told.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fwsealcheck/detect/detect.hpp"
#include "fwsealcheck/verify/check.hpp"
#include "fwsealcheck/verify/fast_pass.hpp"
#include "platform/system.hpp"

namespace fwsealcode::checker {

// Where an option a check used came from.
enum class OptionFrom {
    Given,    // the command line
    Name,     // the kind of a stamped name
    Default,  // the sealing tool's default
};

struct OptionsFrom {
    OptionFrom kind = OptionFrom::Default;
    OptionFrom endian = OptionFrom::Default;
    OptionFrom block = OptionFrom::Default;
};

// An I/O failure as the report keeps it: the failure itself, and its
// reason in words (the failure's own, else the system's text for its
// error), so that rendering it asks the system nothing.
struct FileError {
    IoFailure failure;
    std::string message;
};
FileError fileError(platform::System& system, const IoFailure& failure);

// What a search for the options of a file found: the ways it verifies (the
// detections, ranges merged, in --detect's order), or that there are too
// many to list, or the failure that ended it (then no ways).
struct SearchReport {
    std::vector<Detection> ways;
    bool tooMany = false;
    // Of a failed check's search: the bytes verify, but the stamped name
    // passes none of the ways (and `ways` is empty).
    bool nameFitsNoWay = false;
    std::optional<FileError> error;
};

// Where a check's -x OUT went: written only after a good check.
struct ExtractReport {
    std::string to;
    bool written = false;
};

// All that is told of one checked file.
struct CheckReport {
    std::string path;  // as given
    Layout layout;     // what the file was checked as
    OptionsFrom from;
    StampedName name;  // of the file opened (judgedName)
    std::variant<Verdict, FileError> outcome;
    std::optional<ExtractReport> extract;  // none: no -x
    std::optional<SearchReport> search;    // the hint; none: no options were searched

    // The verdict, or null after an I/O failure.
    const Verdict* verdict() const { return std::get_if<Verdict>(&outcome); }
    // The I/O failure, or null when there is a verdict.
    const FileError* error() const { return std::get_if<FileError>(&outcome); }
};

// All that is told of one file --detect searched.
struct DetectReport {
    std::string path;  // as given
    SearchReport search;
};

// What a rendering writes of a file: `out` to standard output, then `err`
// to standard error, each in one piece (empty: nothing).
struct Rendering {
    std::string out;
    std::string err;
};

// A way of writing reports out. A check is rendered in two steps, as its
// report fills: its own answer as soon as it has one, and what follows once
// the hint (if any) is in the report; so what was said before the search
// stands if the search then ends the run. Each step reads the report alone.
class Renderer {
  public:
    virtual ~Renderer() = default;
    // Once the verdict or the I/O failure is in `report`, before any hint is
    // searched.
    virtual Rendering checked(const CheckReport& report) const = 0;
    // Once `report` is whole, a hint in it or not.
    virtual Rendering finished(const CheckReport& report) const = 0;
    // A file --detect searched.
    virtual Rendering searched(const DetectReport& report) const = 0;
};

}  // namespace fwsealcode::checker
