// SPDX-License-Identifier: MIT
// The names a build derives from the image path.
#pragma once

#include <string>
#include <string_view>

namespace fwsealcode::builder {

// The base name of a path, with both "\" and "/" as separators: trailing
// separators dropped, a drive ("C:", any character before a colon) or share
// ("\\server\share") prefix set aside. "" gives "." and a path of nothing but
// separators gives "\".
std::string baseName(std::string_view path);

}  // namespace fwsealcode::builder
