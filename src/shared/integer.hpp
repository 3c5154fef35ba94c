// SPDX-License-Identifier: MIT
// The integer value of an option, read one way by both programs: the
// sealer's -s|--section and the checker's block size of the same meaning.
#pragma once

#include <cstdint>
#include <string_view>

namespace fwsealcode::shared {

// An optional sign and decimal digits within the signed 32-bit range.
// Returns false for anything else.
bool parseInteger(std::string_view text, std::int32_t& value);

}  // namespace fwsealcode::shared
