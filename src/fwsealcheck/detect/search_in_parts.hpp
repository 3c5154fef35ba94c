// SPDX-License-Identifier: MIT
// The search of --detect in a large file read in parts side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "fwsealcheck/detect/detect.hpp"
#include "fwsealcheck/verify/reading.hpp"

namespace fwsealcode::checker {

// --detect over a large file in parts side by side, each through a handle
// of its own (as a check reads a large file, see kPartsFrom). The first pass
// needs the sums and registers of everything before each part, so it takes
// two readings, both in parts: one with the fast kernels gives each part's
// own sum and register, joined into every part's starting point; then each
// part is scanned from there (with the three bytes after it, where its last
// words end). The first part starts from nothing: its scan runs from the
// start beside both, and all parts count their candidates against the one
// bound that one reading has. The candidates of short blocks, found in the
// first piece, are checked in the same readings, each part's pass beside its
// scan; those found further on (a few long blocks, one block holding the
// image, the image whole) from the marks the scans leave. So each byte is
// read for the scan once, and for the sums once more before the last part;
// only a candidate of many blocks found after the first piece is checked
// over the whole file again. None when a part's handle cannot be set up:
// then the file is searched in one reading.
std::optional<DetectResult> detectInParts(const Reader& reader, std::uint64_t length,
                                          std::size_t parts,
                                          const std::function<void(const Detection&)>& found);

}  // namespace fwsealcode::checker
