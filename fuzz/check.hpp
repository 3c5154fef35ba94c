// SPDX-License-Identifier: MIT
// What every fuzz target uses: stopping loudly when a property fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fwsealcode::fuzz {

// A failed property is a finding: say which, and stop so that the fuzzer
// keeps the input.
inline void require(bool holds, std::string_view property) {
    if (!holds) {
        std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(property.size()),
                     property.data());
        std::abort();
    }
}

}  // namespace fwsealcode::fuzz
