// SPDX-License-Identifier: MIT
// The sealer's names for the words of an upgrade file, the tag and the
// stamped name, which the format floor both programs share defines
// (format/words.hpp, format/stamped_name.hpp).
#pragma once

#include "format/stamped_name.hpp"
#include "format/words.hpp"

namespace fwsealcode::builder {

using format::ByteOrder;
using format::byteOrderFromName;
using format::encodeWord;
using format::tagOf;
// The name the upgrade file bears once its tag is known: the working name,
// "[", the tag and "]".
using format::stampedNameOf;

}  // namespace fwsealcode::builder
