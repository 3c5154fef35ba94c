// SPDX-License-Identifier: MIT
#include "format/stamped_name.hpp"

#include <algorithm>

namespace fwsealcode::format {
namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

bool isTagDigit(char c) {
    return kDigits.find(c) != std::string_view::npos;
}

}  // namespace

std::string tagOf(const Word& trailingWord) {
    std::string tag;
    for (const std::uint8_t b : trailingWord) {
        tag += kDigits[b >> 4];
        tag += kDigits[b & 0x0FU];
    }
    return tag;
}

std::string tagOf(std::uint32_t trailingWord, ByteOrder order) {
    return tagOf(encodeWord(trailingWord, order));
}

std::string workingNameOf(std::string_view baseName, checksum::Kind kind) {
    std::string name(baseName);
    name += '.';
    name += checksum::nameOf(kind);
    return name;
}

std::string stampedNameOf(std::string_view workingName, std::string_view tag) {
    std::string name(workingName);
    name += '[';
    name += tag;
    name += ']';
    return name;
}

std::optional<StampedParts> parseStampedName(std::string_view name) {
    // "[", the tag and "]" behind the working name.
    if (name.size() < kTagLength + 2 || name.back() != ']') {
        return std::nullopt;
    }
    const std::string_view workingName = name.substr(0, name.size() - kTagLength - 2);
    const std::string_view tag = name.substr(workingName.size() + 1, kTagLength);
    if (name[workingName.size()] != '[' || !std::all_of(tag.begin(), tag.end(), isTagDigit)) {
        return std::nullopt;
    }
    // "." and the kind behind a base name of at least one byte.
    for (const checksum::Kind kind : {checksum::Kind::Sum32, checksum::Kind::Crc32}) {
        const std::string_view kindName = checksum::nameOf(kind);
        if (workingName.size() > kindName.size() + 1 && workingName.ends_with(kindName) &&
            workingName[workingName.size() - kindName.size() - 1] == '.') {
            return StampedParts{kind, workingName, tag};
        }
    }
    return std::nullopt;
}

}  // namespace fwsealcode::format
