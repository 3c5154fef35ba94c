// SPDX-License-Identifier: MIT
// The one shape of a failed file operation, for both programs: what was
// done to which file, and why it failed. Each program words its own line
// around it (the sealer's panic, the checker's "fwsealcheck: " line) from
// ioFailureText, and asks the system for its message only there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace fwsealcode::platform {

// A text of the tool's own, fixed when the program is built: it is made only
// from a string literal, at compile time, so it cannot point into a string
// that has gone by the time the failure is told (a std::string does not
// convert to it).
class FixedText {
  public:
    constexpr FixedText() = default;
    template <std::size_t N>
    consteval FixedText(const char (&text)[N]) : text_(text, N - 1) {}

    constexpr std::string_view view() const { return text_; }
    constexpr bool empty() const { return text_.empty(); }
    constexpr operator std::string_view() const { return text_; }
    friend constexpr bool operator==(FixedText a, FixedText b) { return a.text_ == b.text_; }

  private:
    std::string_view text_;
};

// `operation` ("open", "read", "create", "write", "rename", "sync",
// "extract to") on `path`, with the system's `error`, or with a `reason` of
// the tool's own when no system call failed. A failure with no operation is
// its reason alone ("out of memory"). The operation and the reason are the
// tool's own fixed texts, which live as long as the program does; only the
// path is the failure's own.
struct IoFailure {
    FixedText operation;
    std::string path;
    ErrorCode error = 0;
    FixedText reason;
};

// Why it failed: the failure's own reason, else the system's text for its
// error.
std::string ioFailureReason(System& system, const IoFailure& failure);

// The operation, the path, ": " and why; the reason alone for a failure
// that is no operation on a file.
std::string ioFailureText(System& system, const IoFailure& failure);
// The same with why already found (ioFailureReason): `reason`.
std::string ioFailureText(const IoFailure& failure, std::string_view reason);

}  // namespace fwsealcode::platform
