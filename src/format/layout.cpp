// SPDX-License-Identifier: MIT
#include "format/layout.hpp"

namespace fwsealcode::format {

std::vector<PartStart> partStarts(const BlockLayout& layout, std::size_t parts,
                                  std::uint64_t step) {
    std::vector<PartStart> starts;
    const std::uint64_t imageLength = layout.imageLength;
    if (imageLength < 2) {
        return starts;
    }
    const bool whole = layout.whole();
    // A part begins at a block's start; in the image whole, at a step.
    const std::uint64_t cut = whole ? step : layout.period();
    const auto imageAt = [&](std::uint64_t fileAt) {
        return whole ? fileAt : layout.blockImageStart(fileAt / cut);
    };
    // The last part begins at the last block's start at the latest, and
    // before the image's last byte.
    const std::uint64_t latest =
        whole ? imageLength - 1 : layout.blockStart(layout.blockCount() - 1);
    const std::uint64_t fileLength = layout.fileLength();
    std::uint64_t previous = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        // The step nearest to an even cut.
        std::uint64_t at = (fileLength / parts * k + cut / 2) / cut * cut;
        at = std::min(at, latest);
        if (at > previous) {
            starts.push_back(PartStart{at, imageAt(at)});
            previous = at;
        }
    }
    return starts;
}

}  // namespace fwsealcode::format
