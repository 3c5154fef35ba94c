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
// tags (T) the trailing word's bytes in hex, as on the lines; a reason and
// an options_text are the lines' own words (text_report), made by the same
// functions from the same report.
#pragma once

#include "fwsealcheck/cli/report.hpp"

namespace fwsealcode::checker {

// A file's one object, with a line end, once its report is whole: nothing
// goes out of a check before its hint is in the object too.
class JsonReport final : public Renderer {
  public:
    Rendering checked(const CheckReport& report) const override;
    Rendering finished(const CheckReport& report) const override;
    Rendering searched(const DetectReport& report) const override;
};

}  // namespace fwsealcode::checker
