// SPDX-License-Identifier: MIT
#include "platform/file_names.hpp"

namespace fwsealcode::platform {
namespace {

std::string_view separatorsOf(NameRules rules) {
    return rules == NameRules::Windows ? std::string_view("\\/") : std::string_view("/");
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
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
    return rules != NameRules::Windows || name.find(':') == std::string_view::npos;
}

}  // namespace fwsealcode::platform
