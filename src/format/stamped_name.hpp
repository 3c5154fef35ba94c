// SPDX-License-Identifier: MIT
// The stamped name of an upgrade file: its working name (the image's base
// name, "." and the kind), then "[", the tag and "]", e.g.
// "fw.bin.crc32[2639f4cb]". The tag is the trailing word's bytes in file
// order as eight lower-case hex digits. The sealer gives a file this name;
// the checker reads the kind and the tag back out of it, by the same rule
// the device library holds a name to (fwsv_check_name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "checksum/checksum.hpp"
#include "format/words.hpp"

namespace fwsealcode::format {

inline constexpr std::size_t kTagLength = 2 * kWordSize;

// The tag of a trailing word as it stands in the file.
std::string tagOf(const Word& trailingWord);
// The tag of a trailing word of value `trailingWord` in `order`.
std::string tagOf(std::uint32_t trailingWord, ByteOrder order);

// The working name: `baseName`, "." and the kind.
std::string workingNameOf(std::string_view baseName, checksum::Kind kind);

// The stamped name: the working name, "[", the tag and "]".
std::string stampedNameOf(std::string_view workingName, std::string_view tag);

// What a stamped name holds; views into the name read.
struct StampedParts {
    checksum::Kind kind = checksum::Kind::Sum32;
    std::string_view workingName;  // a base name of at least one byte, "." and the kind
    std::string_view tag;          // kTagLength lower-case hex digits
};

// The parts of `name` (a base name, no directory) when it is a stamped name
// of either kind; none for a name of any other form.
std::optional<StampedParts> parseStampedName(std::string_view name);

}  // namespace fwsealcode::format
