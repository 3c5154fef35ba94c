// SPDX-License-Identifier: MIT
// fwsealcheck's lines: the rendering of a report as text, and the words it
// is made of, which the JSON rendering takes as they stand for its reasons
// and options.
//
// A check: "FILE: ok" or "FILE: BAD " and what failed, on standard output;
// its hint, on standard error, a line per way ("FILE: verifies with -t crc32
// -e big -s 1024", a range after its first block size in words), or why there
// is none. --detect: a line per way with the options alone, or "FILE: BAD "
// and why none is listed, on standard output. An I/O failure anywhere:
// "fwsealcheck: OPERATION PATH: REASON" on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fwsealcheck/cli/report.hpp"
#include "fwsealcheck/detect/detect.hpp"
#include "fwsealcheck/verify/check.hpp"
#include "fwsealcheck/verify/fast_pass.hpp"

namespace fwsealcode::checker {

class TextReport final : public Renderer {
  public:
    Rendering checked(const CheckReport& report) const override;
    Rendering finished(const CheckReport& report) const override;
    Rendering searched(const DetectReport& report) const override;
};

// What failed, as the check's line says it after "BAD "; empty for a good
// verdict.
std::string failureText(const Layout& layout, const Verdict& verdict);

// A word's value as the lines show it: 8 lower-case hex digits.
std::string wordText(std::uint32_t value);

// The sealing tool's options for a detection: "-t crc32 -e big -s 1024";
// a range "-s 5000..2147483647".
std::string optionsText(const Detection& detection);

// The same options in a form the sealing tool and the checker take as
// they stand: a range by its first block size, "-s 5000".
std::string pastedOptionsText(const Detection& detection);

// Why a search lists no way: the file verifies under no options, or under
// too many to list (after "FILE: BAD " on --detect's line).
inline constexpr std::string_view kNothingVerifies = "no kind, byte order and block size verify it";
inline constexpr std::string_view kTooManyWays =
    "verifies in too many ways to list them all; check it with -t, -e and -s";

// The hint's line for a file whose bytes verify in some way, none of them
// one that its stamped name's kind and tag pass.
inline constexpr std::string_view kNameFitsNoWay =
    "its bytes verify, but not with its stamped name's kind and tag";

// Why a search that did not fail lists no way, in the words above; empty
// when it lists some.
std::string_view whyNoWay(const SearchReport& search);

}  // namespace fwsealcode::checker
