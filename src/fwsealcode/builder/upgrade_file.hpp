// SPDX-License-Identifier: MIT
// The build: from an image to a sealed upgrade file under its stamped name.
//
// The upgrade file holds the image, whole or cut into blocks of `blockSize`
// bytes with a checksum word behind each block, and then one trailing word:
// the checksum of the whole image, read afresh. The file is written under its
// working name (base name + "." + kind) in the current directory and renamed
// to its stamped name (working name + "[" + tag + "]").
#pragma once

#include <cstdint>
#include <string>

#include "checksum/checksum.hpp"
#include "fwsealcode/builder/outcome.hpp"
#include "fwsealcode/builder/words.hpp"
#include "platform/system.hpp"

namespace fwsealcode::builder {

// One build, as the command line asked for it.
struct BuildRequest {
    std::string imagePath;  // as given; a relative path starts at the current directory
    checksum::Kind kind = checksum::Kind::Sum32;
    ByteOrder byteOrder = ByteOrder::Little;
    std::uint32_t blockSize = 0;  // 0: the image whole
};

// The working name: the image's base name, "." and the kind.
std::string workingNameOf(const BuildRequest& request);

// Writes the upgrade file, prints the report line and gives the file its
// stamped name, holding the lock of the current directory from before the
// working name is touched until the stamped name is durable. Throws
// BuildAbort for a failed open, read or write, an image that changed between
// its two readings, or no memory for the buffers, after every file it opened
// has been closed, the newest first.
BuildResult writeUpgradeFile(platform::System& system, const BuildRequest& request);

}  // namespace fwsealcode::builder
