// SPDX-License-Identifier: MIT
// The layout of an upgrade file, and the fast pass over it: the same walk
// through blocks and words as the device library, with the project's
// kernels for both kinds and each byte read once. The fast pass only says
// whether every word matched; where and how a file fails is the library's
// to say.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "checksum/checksum.hpp"
#include "checksum/crc_shift.hpp"
#include "checksum/kernels/crc32_strided.hpp"
#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checker {

// How an upgrade file was sealed: the sealing tool's -t, -e and -s.
struct Layout {
    checksum::Kind kind = checksum::Kind::Sum32;
    bool bigEndian = false;
    std::uint32_t blockSize = 0;  // 0: the image whole
};

// A file of `fileLength` bytes sealed under `layout`, with an image of
// `imageLength` bytes: blocks of the block size (the last may be shorter),
// each with its word behind it, and the trailing word last.
struct FileLayout {
    Layout layout;
    std::uint64_t imageLength = 0;
    std::uint64_t fileLength = 0;

    // The file offsets of the image bytes among [from, from + count): calls
    // `image(offset, length)` for each run of them.
    template <typename Sink>
    void imageRuns(std::uint64_t from, std::uint64_t count, Sink image) const {
        const std::uint32_t blockSize = layout.blockSize;
        const std::uint64_t end = from + count;
        if (blockSize == 0) {
            if (from < imageLength) {
                image(from, std::min(end, imageLength) - from);
            }
            return;
        }
        const std::uint64_t period = std::uint64_t{blockSize} + 4;
        const std::uint64_t blocks = (imageLength + blockSize - 1) / blockSize;
        // The trailing word comes after the last block's word.
        const std::uint64_t stop = std::min(end, imageLength + 4 * blocks);
        std::uint64_t at = from;
        while (at < stop) {
            const std::uint64_t block = at / period;
            const std::uint64_t start = block * period;
            const std::uint64_t length =
                std::min<std::uint64_t>(blockSize, imageLength - block * blockSize);
            if (at < start + length) {
                const std::uint64_t last = std::min(stop, start + length);
                image(at, last - at);
                at = last;
            } else {
                at = start + length + 4;
            }
        }
    }
};

// A file's first word, already found to hold the checksum of every byte
// before it (--detect's first pass finds these): for the image whole, or an
// empty image, the trailing word; otherwise the first block's word.
struct FirstWord {
    std::uint64_t offset = 0;
    std::uint32_t value = 0;  // the checksum it holds, final XOR included
};

// Where a part of the file begins, for a check of a large file in parts
// side by side: at the start of a block (at any byte of the image whole),
// with the offset in the image of the byte there.
struct PartStart {
    std::uint64_t fileOffset = 0;
    std::uint64_t imageOffset = 0;
};

// Where the parts after the first begin, for a check in `parts` parts: at
// the block starts (in the image whole, the steps of `step` bytes) nearest
// to an even cut, each part holding some of the image; none when the file
// cannot be cut.
std::vector<PartStart> partStarts(const FileLayout& file, std::size_t parts, std::uint64_t step);

// The shortcut for a file that verifies: the image's checksum comes from
// the block checksums (sum32 adds them up; crc32 shifts the image's
// register past each block), so every byte is read once.
class FastPass {
  public:
    // From the file's first byte on.
    explicit FastPass(const FileLayout& file);
    // From the byte after `first` on: the bytes up to it have been read.
    FastPass(const FileLayout& file, const FirstWord& first);

    // From `start` on, for a part after the first: the image checksum it
    // keeps is its part's own (sum32: the sum of the part's image bytes;
    // crc32: the register taken from zero through them), which the caller
    // joins with the parts before (checksum::CrcShift); and the trailing word, when it
    // arrives, is kept for the caller to compare (trailingHolds).
    FastPass(const FileLayout& file, const PartStart& start);

    // False from the first word that differs, or byte past the end, on.
    bool feed(std::span<const std::uint8_t> bytes);

    bool good() const { return good_ && phase_ == Phase::Done && received_ == fileLength_; }
    // The trailing word as in the file, once good().
    const std::array<std::uint8_t, 4>& trailing() const { return word_; }
    // Every word so far matched (of a later part: every block word).
    bool matchedSoFar() const { return good_; }
    // The file offset of the next byte the pass takes.
    std::uint64_t receivedSoFar() const { return received_; }
    // Every word so far matched and the trailing word is still to come.
    bool wantsMore() const { return good_ && phase_ != Phase::Done; }
    // The image checksum so far: the register (before the final XOR) or
    // the sum; of a later part, the part's own.
    std::uint32_t imageChecksum() const { return imageReg_; }
    // Whether the trailing word holds the image checksum `imageRegister`
    // (the register before the final XOR, or the sum).
    bool trailingHolds(std::uint32_t imageRegister) const {
        return wordValue() == finish(imageRegister);
    }

  private:
    enum class Phase { Data, Word, Trailing, Done };

    std::uint32_t start() const { return crc_ ? 0xFFFFFFFFU : 0U; }
    std::uint32_t finish(std::uint32_t reg) const { return crc_ ? ~reg : reg; }
    std::uint32_t run(std::uint32_t reg, std::span<const std::uint8_t> bytes) const {
        return crc_ ? crcRun_(reg, bytes) : sumRun_(reg, bytes);
    }
    // crc32 in blocks of kBatchFrom to kBatchTo bytes: the blocks whose
    // words lie whole in a read are taken kBatch at a time, their registers
    // made by the strided kernel (several blocks folded side by side) and
    // their words compared straight from the read, instead of a kernel call
    // and a walk through the phases per block.
    static constexpr std::uint32_t kBatchFrom = 16;
    static constexpr std::uint32_t kBatchTo = 4096;
    static constexpr std::size_t kBatch = 32;

    std::uint32_t wordValue() const;
    void nextPiece();
    void wordComplete();
    // From the start of a block that is not the last, with a whole block and
    // its word in `bytes`: every such block in them; the bytes left.
    std::span<const std::uint8_t> wholeBlocks(std::span<const std::uint8_t> bytes);
    // The image's register taken past a block whose register from the
    // all-ones start is `reg`.
    void joinBlock(std::uint32_t reg);

    bool crc_;
    bool big_;
    std::uint32_t blockSize_;
    std::uint64_t imageLeft_;
    std::uint64_t fileLength_;
    checksum::kernels::CrcFunction crcRun_;
    checksum::kernels::SumFunction sumRun_;
    checksum::kernels::CrcStridedFunction crcStrided_;
    std::uint64_t lastLength_ = 0;  // in blocks: the last block's length
    std::optional<checksum::CrcShift>
        fullShift_;  // crc32 in blocks: over B zero bytes, once needed
    std::optional<checksum::CrcShift> lastShift_;  // over the last block's length, once needed
    std::uint64_t received_ = 0;
    std::uint64_t pieceLeft_ = 0;
    std::uint32_t blockReg_ = 0;
    std::uint32_t imageReg_ = 0;
    std::array<std::uint8_t, 4> word_{};
    std::size_t fill_ = 0;
    Phase phase_ = Phase::Data;
    bool good_ = true;
    bool trailingToCaller_ = false;  // a later part: the trailing word is compared by the caller
};

// The image checksum of a file read in parts, from each part's pass, the
// part k's image bytes starting at imageStarts[k] (the first part's at 0):
// sum32 adds the parts' sums; crc32 takes the register so far through the
// next part's image bytes as zeros, then adds that part's own register.
std::uint32_t joinedImageChecksum(const FileLayout& file, std::span<const FastPass> passes,
                                  std::span<const std::uint64_t> imageStarts);

}  // namespace fwsealcode::checker
