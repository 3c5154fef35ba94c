// SPDX-License-Identifier: MIT
// Where the bytes of an upgrade file lie.
//
// An upgrade file holds the image, whole or cut into blocks of the block size
// (the last may be shorter), each block followed by its word, and then the
// trailing word: a whole block and its word take one period, block size plus
// kWordSize bytes. The sealer lays a file out so and the checker reads it so;
// the hot parts (the runs of image bytes in a read) are inline.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/words.hpp"
#include "fwseal_verify.h"

namespace fwsealcode::format {

// The largest block size a file is sealed with: the device library's, which
// every file the sealer makes must pass.
inline constexpr std::uint32_t kBlockMax = FWSV_BLOCK_MAX;

// Where a part of the file begins, for a reading of a large file in parts
// side by side: at the start of a block (at any byte of the image whole),
// with the offset in the image of the byte there.
struct PartStart {
    std::uint64_t fileOffset = 0;
    std::uint64_t imageOffset = 0;
};

// The layout of an image of `imageLength` bytes sealed with `blockSize`
// (0: the image whole).
struct BlockLayout {
    std::uint32_t blockSize = 0;
    std::uint64_t imageLength = 0;

    [[nodiscard]] bool whole() const { return blockSize == 0; }
    // In blocks: a whole block and its word.
    [[nodiscard]] std::uint64_t period() const { return std::uint64_t{blockSize} + kWordSize; }
    // The blocks, each with its word behind it: none for the image whole.
    [[nodiscard]] std::uint64_t blockCount() const {
        return whole() ? 0 : (imageLength + blockSize - 1) / blockSize;
    }
    // The image bytes of the last block, from 1 to the block size; 0 for
    // the image whole or an empty image.
    [[nodiscard]] std::uint64_t lastBlockLength() const {
        return whole() || imageLength == 0
                   ? 0
                   : imageLength - (imageLength - 1) / blockSize * blockSize;
    }
    // In blocks: the file offset where block `block` begins, and the image
    // offset of its first byte.
    [[nodiscard]] std::uint64_t blockStart(std::uint64_t block) const { return block * period(); }
    [[nodiscard]] std::uint64_t blockImageStart(std::uint64_t block) const {
        return block * blockSize;
    }
    // Where the file's first word begins: behind the first block, or, for
    // the image whole or an empty image, behind the image (the trailing word).
    [[nodiscard]] std::uint64_t firstWordOffset() const {
        return whole() || imageLength == 0 ? imageLength
                                           : std::min<std::uint64_t>(blockSize, imageLength);
    }
    // Where the trailing word begins, behind every block's word.
    [[nodiscard]] std::uint64_t trailingOffset() const {
        return imageLength + kWordSize * blockCount();
    }
    [[nodiscard]] std::uint64_t fileLength() const { return trailingOffset() + kWordSize; }

    // The file offsets of the image bytes among [from, from + count): calls
    // `image(offset, length)` for each run of them, in order.
    template <typename Sink>
    void imageRuns(std::uint64_t from, std::uint64_t count, Sink image) const {
        const std::uint64_t end = from + count;
        if (whole()) {
            if (from < imageLength) {
                image(from, std::min(end, imageLength) - from);
            }
            return;
        }
        const std::uint64_t step = period();
        // The trailing word comes after the last block's word.
        const std::uint64_t stop = std::min(end, trailingOffset());
        std::uint64_t at = from;
        while (at < stop) {
            const std::uint64_t block = at / step;
            const std::uint64_t start = blockStart(block);
            const std::uint64_t length =
                std::min<std::uint64_t>(blockSize, imageLength - blockImageStart(block));
            if (at < start + length) {
                const std::uint64_t last = std::min(stop, start + length);
                image(at, last - at);
                at = last;
            } else {
                at = start + length + kWordSize;
            }
        }
    }
};

// Where the parts after the first begin, for a reading in `parts` parts: at
// the block starts (in the image whole, the steps of `step` bytes) nearest
// to an even cut of the file, each part holding some of the image; none when
// the file cannot be cut.
std::vector<PartStart> partStarts(const BlockLayout& layout, std::size_t parts, std::uint64_t step);

}  // namespace fwsealcode::format
