// SPDX-License-Identifier: MIT
// The rules of the tool's paths, in one place: how POSIX and Windows read a
// file name (which directory holds it, whether it is an entry of the
// current directory, how long it is), and the base name both programs take
// of a path whatever the system (the sealer names its output after the
// image's, the checker reads the stamped name of the file it checks).
//
// Pure text rules, so that both systems' rules are built and tested
// everywhere; each System answers with its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fwsealcode::platform {

enum class NameRules {
    Posix,    // "/" separates
    Windows,  // "\" and "/" separate; "X:" is a drive, a colon later a stream
};

// The directory that holds `path`, in a form the system opens: what comes
// before the last separator, with the separator ("sub/", "/", "C:\");
// for a name without one, the current directory (".", or "X:." for a
// Windows name on a drive's current directory, "X:name").
std::string directoryOf(std::string_view path, NameRules rules);

// True when `name` is an entry of the current directory: not empty, not
// "." or "..", no separator; under Windows rules no colon either, which
// would make it drive-relative ("c:fw.bin") or a stream of another file,
// and no device name before its first dot ("NUL.sum32" is the device NUL).
bool isEntryOfCurrentDirectory(std::string_view name, NameRules rules);

// The last element of `path`, the name it gives an entry of directoryOf's
// directory: what follows the last separator, or under Windows rules the
// drive ("C:out.bin" gives "out.bin"); "" when a separator ends the path.
std::string_view entryOf(std::string_view path, NameRules rules);

// True when the last element of `path` (entryOf) is an entry of its
// directory by the rule of isEntryOfCurrentDirectory: sub\out.bin is, and
// under Windows rules out.bin:ads and sub\NUL.bin are not. A path with no
// last element or with "." or ".." as the last (sub\, C:, sub/..) names a
// directory, not another file's stream nor a device: true, and left to the
// look at what stands there.
bool isEntryOfItsDirectory(std::string_view path, NameRules rules);

// The longest entry name Windows file systems take (NTFS, FAT32, exFAT), in
// UTF-16 units.
inline constexpr std::size_t kWindowsNameUnits = 255;

// The length of the last element of `path` (entryOf), as its system's
// limit on an entry's name counts it: bytes under POSIX rules,
// UTF-16 units under Windows rules (a Chinese character is 3 bytes and 1
// unit, one beyond U+FFFF 4 bytes and 2 units).
std::size_t nameLength(std::string_view path, NameRules rules);

// The base name of a path, by the same rule on every system, with both "\"
// and "/" as separators: trailing separators dropped, a drive ("C:", any
// character before a colon) or share ("\\server\share") prefix set aside.
// "" gives "." and a path of nothing but separators gives "\". Unlike
// entryOf, which names an entry of a directory as one system reads it,
// this is the name a stamped name is made of.
std::string baseName(std::string_view path);

}  // namespace fwsealcode::platform
