// SPDX-License-Identifier: MIT
#include "shared/base_name.hpp"

#include <algorithm>
#include <cstddef>

namespace fwsealcode::shared {
namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Bytes of the first character of a non-empty path: a UTF-8 lead byte and
// the continuation bytes behind it, or the one byte when they are missing.
std::size_t firstCharacterLength(std::string_view path) {
    std::size_t length = 1;
    if (static_cast<unsigned char>(path[0]) >= 0xC0) {
        while (length < path.size() && length < 4 &&
               (static_cast<unsigned char>(path[length]) & 0xC0) == 0x80) {
            ++length;
        }
    }
    return length;
}

// Length of a leading drive (any character and a colon, "C:" or "é:") or
// "\\server\share", 0 when there is none.
std::size_t volumeLength(std::string_view path) {
    if (!path.empty()) {
        const std::size_t first = firstCharacterLength(path);
        if (path.size() > first && path[first] == ':') {
            return first + 1;
        }
    }
    if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        const auto serverEnd = std::find_if(path.begin() + 2, path.end(), isSeparator);
        if (serverEnd == path.end() || serverEnd + 1 == path.end() || isSeparator(serverEnd[1])) {
            return 0;
        }
        const auto shareEnd = std::find_if(serverEnd + 1, path.end(), isSeparator);
        return static_cast<std::size_t>(shareEnd - path.begin());
    }
    return 0;
}

}  // namespace

std::string baseName(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    while (!path.empty() && isSeparator(path.back())) {
        path.remove_suffix(1);
    }
    path.remove_prefix(volumeLength(path));
    const auto lastSeparator = std::find_if(path.rbegin(), path.rend(), isSeparator);
    path.remove_prefix(static_cast<std::size_t>(path.rend() - lastSeparator));
    if (path.empty()) {
        return "\\";
    }
    return std::string(path);
}

}  // namespace fwsealcode::shared
