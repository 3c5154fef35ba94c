// SPDX-License-Identifier: MIT
#include "platform/file_names.hpp"

#include <algorithm>
#include <cstddef>

#include "platform/text.hpp"

namespace fwsealcode::platform {
namespace {

std::string_view separatorsOf(NameRules rules) {
    return rules == NameRules::Windows ? std::string_view("\\/") : std::string_view("/");
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The digits Windows reads in a COM or LPT device name besides 0 to 9: the
// superscripts one, two and three of ISO 8859-1 (U+00B9, U+00B2, U+00B3),
// here in UTF-8.
bool isSuperscriptDigit(std::string_view text) {
    return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

// CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 and COM and LPT with a
// superscript 1, 2 or 3, in any case, before the first dot and any blanks
// ahead of it: such a name opens the device, whatever extension follows
// ("NUL.sum32" is NUL).
bool isDosDevice(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    std::string word;
    for (const char c : stem) {
        word += upper(c);
    }
    if (word == "CON" || word == "PRN" || word == "AUX" || word == "NUL") {
        return true;
    }
    if (!word.starts_with("COM") && !word.starts_with("LPT")) {
        return false;
    }
    const std::string_view digit = std::string_view(word).substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || isSuperscriptDigit(digit);
}

// The base name's separators, on every system: both of Windows'.
bool isSeparator(char c) {
    return separatorsOf(NameRules::Windows).find(c) != std::string_view::npos;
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

std::string directoryOf(std::string_view path, NameRules rules) {
    const std::size_t last = path.find_last_of(separatorsOf(rules));
    if (last != std::string_view::npos) {
        return std::string(path.substr(0, last + 1));
    }
    if (rules == NameRules::Windows && path.size() >= 2 && isAsciiLetter(path[0]) &&
        path[1] == ':') {
        return std::string(path.substr(0, 2)) + ".";
    }
    return ".";
}

bool isEntryOfCurrentDirectory(std::string_view name, NameRules rules) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    if (name.find_first_of(separatorsOf(rules)) != std::string_view::npos) {
        return false;
    }
    return rules != NameRules::Windows ||
           (name.find(':') == std::string_view::npos && !isDosDevice(name));
}

std::string_view entryOf(std::string_view path, NameRules rules) {
    const std::size_t last = path.find_last_of(separatorsOf(rules));
    if (last != std::string_view::npos) {
        return path.substr(last + 1);
    }
    if (rules == NameRules::Windows && path.size() >= 2 && isAsciiLetter(path[0]) &&
        path[1] == ':') {
        return path.substr(2);
    }
    return path;
}

bool isEntryOfItsDirectory(std::string_view path, NameRules rules) {
    const std::string_view entry = entryOf(path, rules);
    // No last element, or "." or "..": the path names a directory, which is
    // refused as what stands there ("not a regular file"), however the
    // path is spelled.
    if (entry.empty() || entry == "." || entry == "..") {
        return true;
    }
    return isEntryOfCurrentDirectory(entry, rules);
}

std::size_t nameLength(std::string_view path, NameRules rules) {
    const std::string_view name = entryOf(path, rules);
    return rules == NameRules::Windows ? utf8ToUtf16(name).size() : name.size();
}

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

}  // namespace fwsealcode::platform
