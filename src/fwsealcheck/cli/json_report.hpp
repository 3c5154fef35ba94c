// SPDX-License-Identifier: MIT
// fwsealcheck's --json: the one object of each file, a line of its own on
// standard output, holding all that the lines of a check or of --detect say
// about the file, on standard output and standard error alike.
//
// A check's object:
//   {"file":F,"mode":"check",
//    "options":{"kind":K,"endian":E,"block":B},
//    "options_from":{"kind":"given"|"name"|"default","endian":...,"block":...},
//    "verdict":"ok"|"bad"|"error","reason":TEXT|null,"failure":FAILURE|null,
//    "tag":T|null,"stamp":{"kind":K,"tag":T}|null,"error":ERROR|null,
//    "extract":{"to":OUT,"written":BOOL}|null,"search":SEARCH|null}
// --detect's:
//   {"file":F,"mode":"detect","verdict":"ok"|"bad"|"too_many"|"error",
//    "reason":TEXT|null,"ways":[WAY...],"error":ERROR|null}
// where
//   FAILURE  {"what":"block","block":N,"image_offset":N,"file_offset":N,
//             "found":W,"computed":W}, {"what":"trailing_word","file_offset":N,
//             "found":W,"computed":W}, {"what":"length","length":N},
//             {"what":"file_ended","received":N,"expected":N},
//             {"what":"file_went_on","expected":N}, {"what":"name_tag",
//             "name_tag":T,"trailing_word":T}, {"what":"name_kind",
//             "name_kind":K,"checked_as":K} or {"what":"refused","status":N}
//   ERROR    {"operation":OP,"path":P,"message":TEXT}
//   WAY      {"kind":K,"endian":E,"block":N,"block_to":N,"options_text":TEXT}
// where a WAY's options_text takes a range by its first block size, so
// that it can be pasted as it stands.
//   SEARCH   {"ways":[WAY...],"too_many":BOOL,"name_fits_no_way":BOOL,
//             "error":ERROR|null}
// Words (W) are 8 hex digits, the value read in the file's byte order, and
// tags (T) the trailing word's bytes in hex, as on the lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fwsealcheck/detect/detect.hpp"
#include "fwsealcheck/verify/check.hpp"
#include "fwsealcheck/verify/fast_pass.hpp"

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

// An I/O failure as the object shows it: what the line on standard error
// would say, in its parts.
struct FileError {
    std::string_view operation;
    std::string path;
    std::string message;
};

// What a search for the options of a file found: the ways it verifies (the
// detections, ranges merged, in --detect's order), or that there are too
// many to list, or the failure that ended it.
struct SearchFound {
    std::vector<Detection> ways;
    bool tooMany = false;
    // Of a failed check's search: the bytes verify, but the stamped name
    // passes none of the ways (and `ways` is empty).
    bool nameFitsNoWay = false;
    std::optional<FileError> error;
};

// All that the object of one checked file shows.
struct CheckReport {
    std::string_view path;
    Layout layout;
    OptionsFrom from;
    const StampedName& name;
    const Verdict* verdict = nullptr;  // none after an I/O failure
    std::optional<FileError> error;
    const std::optional<std::string>& extractTo;
    std::optional<SearchFound> search;  // none: no options were searched
};

// The object of a checked file, with a line end.
std::string checkObject(const CheckReport& report);

// The object of a file --detect searched, with a line end.
std::string detectObject(std::string_view path, const SearchFound& found);

}  // namespace fwsealcode::checker
