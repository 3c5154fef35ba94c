// SPDX-License-Identifier: MIT
// Splitting a Windows command line into its argument vector.
//
// Windows hands a process one text; the program cuts it into arguments. The
// tool cuts it the way the Microsoft C run time did before 2008, so that a
// line quoted for the classic rules reaches it unchanged:
//
// - outside double quotes, blanks and tabs separate arguments;
// - 2n backslashes before a double quote give n backslashes, and the quote
//   opens or closes a quoted stretch;
// - 2n+1 backslashes before a double quote give n backslashes and a literal
//   double quote;
// - other backslashes are literal;
// - inside a quoted stretch, two double quotes in a row give one literal
//   double quote and close the stretch (the later run-time keeps it open).
//
// Element 0, the program path, is cut by the same rules. The splitter works
// on UTF-8: every byte it looks at is ASCII, and no byte of a multi-byte
// UTF-8 sequence is, so the arguments come out as whole UTF-8 texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fwsealcode::platform {

std::vector<std::string> splitCommandLine(std::string_view line);

// The command line as Windows hands it over, in UTF-16, split by the same
// rules on its units, then each argument in WTF-8 (platform/text.hpp), so
// that an unpaired surrogate stays what it was, two lines that differ give
// two vectors that differ, and a pair that quotes cut apart on the line is
// one character in its argument.
std::vector<std::string> splitWideCommandLine(std::u16string_view line);

}  // namespace fwsealcode::platform
