// SPDX-License-Identifier: MIT
#include "platform/file_names.hpp"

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

}  // namespace fwsealcode::platform
