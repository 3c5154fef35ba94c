// SPDX-License-Identifier: MIT
// The base name of a path: the sealer names its output after the image's,
// the checker reads the stamped name of the file it checks.
#pragma once

#include <string>
#include <string_view>

namespace fwsealcode::shared {

// The base name of a path, with both "\" and "/" as separators: trailing
// separators dropped, a drive ("C:", any character before a colon) or share
// ("\\server\share") prefix set aside. "" gives "." and a path of nothing but
// separators gives "\".
std::string baseName(std::string_view path);

}  // namespace fwsealcode::shared
