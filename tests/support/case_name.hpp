// SPDX-License-Identifier: MIT
// Test names for tables of cases: a case's description with everything but
// letters and digits turned into "_", as GoogleTest wants its names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace fwsealcode::testing {

inline bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline std::string caseName(std::string_view what) {
    std::string name;
    for (const char c : what) {
        name.push_back(isNameCharacter(c) ? c : '_');
    }
    return name;
}

// The name of row `index` of a long table, in at most `most` characters
// (more only when the index alone is longer): the index, which keeps the
// names apart, then the leading words of the description but for "a", "an",
// "the", "is" and "are", as many whole ones as fit. CTest pads every line
// of a run to its longest name, so that a description in full would widen
// them all; a failure prints the whole description.
inline std::string shortCaseName(std::size_t index, std::string_view what, std::size_t most) {
    std::string name = std::to_string(index);
    std::size_t at = 0;
    while (at < what.size()) {
        std::string word;
        for (; at < what.size() && what[at] != ' '; ++at) {
            if (isNameCharacter(what[at])) {
                word.push_back(what[at]);
            } else if (what[at] != '\'' && !word.empty() && at + 1 < what.size() &&
                       isNameCharacter(what[at + 1])) {
                word.push_back('_');  // "slice-by-16", "x86_64": one word
            }
        }
        ++at;
        if (word.empty() || word == "a" || word == "an" || word == "the" || word == "is" ||
            word == "are") {
            continue;
        }
        if (name.size() + 1 + word.size() > most) {
            break;
        }
        name.push_back('_');
        name += word;
    }
    return name;
}

// A checksum kernel's name as the test name of its runs ("crc32 pclmulqdq
// 128-bit" as "pclmulqdq_128"): without its kind, which the test suite
// names, and without the words that tell of its make but not which one it
// is ("-bit", "slice-by-16", "instructions").
inline std::string kernelCaseName(std::string_view kernel) {
    for (const std::string_view kind : {"crc32 strided ", "crc32 ", "sum32 ", "prefix scan "}) {
        if (kernel.starts_with(kind)) {
            kernel.remove_prefix(kind.size());
            break;
        }
    }
    std::string name;
    while (!kernel.empty()) {
        const std::size_t end = std::min(kernel.find(' '), kernel.size());
        std::string_view word = kernel.substr(0, end);
        kernel.remove_prefix(std::min(end + 1, kernel.size()));
        if (word.ends_with("-bit")) {
            word.remove_suffix(4);
        }
        if (word == "slice-by-16" || word == "instructions") {
            continue;
        }
        if (!name.empty()) {
            name.push_back('_');
        }
        name += caseName(word);
    }
    return name;
}

}  // namespace fwsealcode::testing
