// SPDX-License-Identifier: MIT
// UTF-8 <-> UTF-16, for the places where the tool meets a system that speaks
// UTF-16 (file names, the command line and the console on Windows).
//
// Both directions always succeed: what cannot be converted becomes U+FFFD.
// They make no system call, so they are built and tested everywhere.
#pragma once

#include <string>
#include <string_view>

namespace fwsealcode::platform {

// U+FFFD, the stand-in for everything that is not valid text.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes UTF-8 and encodes UTF-16. Invalid input becomes U+FFFD, one for
// each maximal run that starts like a valid sequence but breaks off (so
// "\xE4\xB8" truncated is one U+FFFD), and one for each byte that can start
// no sequence at all: stray continuation bytes, C0, C1 and F5 to FF. Overlong
// forms, encoded surrogates (D800 to DFFF) and code points above 10FFFF are
// invalid.
std::u16string utf8ToUtf16(std::string_view text);

// The length of the valid multi-byte sequence at the start of `text` (2 to
// 4 bytes), by the rules above; 0 when none starts there (an ASCII byte
// included).
std::size_t utf8SequenceLength(std::string_view text);

// Decodes UTF-16 and encodes UTF-8. A surrogate that is not part of a
// high-low pair becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace fwsealcode::platform
