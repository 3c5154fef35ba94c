// The closing stage of a build: the report line and the stamped name.
#pragma once

#include <cstdint>
#include <string>

#include "builder/build.hpp"
#include "builder/open_file.hpp"
#include "platform/system.hpp"

namespace fwsealcode::builder {

// The size of a file, or 0 with the error when the query fails.
platform::SizeResult getFileSize(platform::System& system, const std::string& filename);

// "<image path> <size> <kind> <tag>" and a line feed.
std::string reportLine(const std::string& InputFilePath, std::int64_t size,
                       const std::string& _type, const std::string& check_hex);

// Prints the report line, flushes and closes the working file, renames it to
// its stamped name and makes the rename durable, printing a line for a failed
// flush or close, rename or directory sync.
BuildResult stampUpgradeFile(platform::System& system, const std::string& InputFilePath,
                             const std::string& FileName, const std::string& _type,
                             const std::string& _en, const std::string& OutputFilePath,
                             OpenFile& outputFile, std::uint32_t check);

}  // namespace fwsealcode::builder
