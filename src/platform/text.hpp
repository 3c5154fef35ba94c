// SPDX-License-Identifier: MIT
// UTF-8 <-> UTF-16, for the places where the tool meets a system that speaks
// UTF-16 (file names, the command line and the console on Windows).
//
// Windows names are UTF-16 and may hold a surrogate that is not part of a
// pair, which no UTF-8 text can hold. The command line is turned into WTF-8
// (UTF-8 with such a surrogate as its own three-byte form, ED A0 80 to
// ED BF BF), so that no two command lines give one argument vector; a name
// that then holds such a form is refused at the system's border
// (utf16OfName) rather than changed into the name of another file.
//
// They make no system call, so they are built and tested everywhere.
#pragma once

#include <optional>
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

// Decodes UTF-16 and encodes WTF-8: valid UTF-16 gives its UTF-8, and a
// surrogate that is not part of a high-low pair gives its own three bytes
// (U+D800 ED A0 80, U+DBFF ED AF BF, U+DC00 ED B0 80), which no valid UTF-8
// text holds. Nothing is lost: two texts never give one.
std::string utf16ToWtf8(std::u16string_view text);

// The UTF-16 of a file name, exactly: `name` when it is valid UTF-8 (the
// WTF-8 of valid UTF-16). None when it is not, an unpaired surrogate above
// all: the system would have to be handed another name, and another file
// perhaps, so the name is refused instead.
std::optional<std::u16string> utf16OfName(std::string_view name);

}  // namespace fwsealcode::platform
