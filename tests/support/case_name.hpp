// SPDX-License-Identifier: MIT
// Test names for tables of cases: a case's description with everything but
// letters and digits turned into "_", as GoogleTest wants its names.
#pragma once

#include <string>
#include <string_view>

namespace fwsealcode::testing {

inline std::string caseName(std::string_view what) {
    std::string name;
    for (const char c : what) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name.push_back(alnum ? c : '_');
    }
    return name;
}

}  // namespace fwsealcode::testing
