// SPDX-License-Identifier: MIT
// The closing stage of a build: the report line, the flush and close of the
// working file, and its stamped name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fwsealcode/builder/outcome.hpp"
#include "fwsealcode/builder/upgrade_file.hpp"
#include "platform/system.hpp"
#include "platform/working_file.hpp"

namespace fwsealcode::builder {

// "<image path> <size> <kind> <tag>" and a line feed.
std::string reportLine(std::string_view imagePath, std::uint64_t size, std::string_view kindName,
                       std::string_view tag);

// Flushes and closes the working file, renames it to its stamped name and
// makes the rename durable; then, with the directory's lock let go of,
// prints the report line, whose size is `imageLength`, the image bytes in
// the upgrade file, and a line for a failed flush or close, rename or
// directory sync, in that order.
BuildResult stampUpgradeFile(platform::System& system, const BuildRequest& request,
                             platform::WorkingFile& workingFile, std::uint32_t trailingWord,
                             std::uint64_t imageLength);

}  // namespace fwsealcode::builder
