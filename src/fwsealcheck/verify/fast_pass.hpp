// SPDX-License-Identifier: MIT
// The layout of an upgrade file, and the fast pass over it: the same walk
// through blocks and words as the device library, with the project's
// kernels for both kinds and each byte read once. The fast pass only says
// whether every word matched; where and how a file fails is the library's
// to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "checksum/checksum.hpp"
#include "checksum/kernels/crc32_strided.hpp"
#include "checksum/kernels/kernels.hpp"
#include "format/image_value.hpp"
#include "format/layout.hpp"
#include "format/words.hpp"

namespace fwsealcode::checker {

// How an upgrade file was sealed: the sealing tool's -t, -e and -s.
struct Layout {
    checksum::Kind kind = checksum::Kind::Sum32;
    format::ByteOrder byteOrder = format::ByteOrder::Little;
    std::uint32_t blockSize = 0;  // 0: the image whole
};

// A file of `fileLength` bytes sealed under `layout`, with an image of
// `imageLength` bytes (see format::BlockLayout).
struct FileLayout {
    Layout layout;
    std::uint64_t imageLength = 0;
    std::uint64_t fileLength = 0;

    format::BlockLayout blocks() const { return {layout.blockSize, imageLength}; }
};

// A file's first word, already found to hold the checksum of every byte
// before it (--detect's first pass finds these): for the image whole, or an
// empty image, the trailing word; otherwise the first block's word.
struct FirstWord {
    std::uint64_t offset = 0;
    std::uint32_t value = 0;  // the checksum it holds, final XOR included
};

using format::PartStart;

// The shortcut for a file that verifies: the image's checksum comes from
// the block words (format::ImageValue), so every byte is read once.
class FastPass {
  public:
    // From the file's first byte on.
    explicit FastPass(const FileLayout& file);
    // From the byte after `first` on: the bytes up to it have been read.
    FastPass(const FileLayout& file, const FirstWord& first);

    // From `start` on, for a part after the first: the image checksum it
    // keeps is its part's own, of the part's image bytes as if they were an
    // image of their own, which the caller joins with the parts before
    // (joinedImageChecksum); and the trailing word, when it arrives, is kept
    // for the caller to compare (trailingHolds).
    FastPass(const FileLayout& file, const PartStart& start);

    // False from the first word that differs, or byte past the end, on.
    bool feed(std::span<const std::uint8_t> bytes);

    bool good() const { return good_ && phase_ == Phase::Done && received_ == fileLength_; }
    // The trailing word as in the file, once good().
    const format::Word& trailing() const { return word_; }
    // Every word so far matched (of a later part: every block word).
    bool matchedSoFar() const { return good_; }
    // The file offset of the next byte the pass takes.
    std::uint64_t receivedSoFar() const { return received_; }
    // The image checksum so far, final XOR included; of a later part, the
    // part's own.
    std::uint32_t imageChecksum() const {
        return blockSize_ == 0 ? finish(imageReg_) : blocks_.value();
    }
    // Whether the trailing word holds the image checksum `image`.
    bool trailingHolds(std::uint32_t image) const { return wordValue() == image; }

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

    std::uint32_t wordValue() const { return format::decodeWord(word_, order_); }
    void nextPiece();
    void wordComplete();
    // From the start of a block that is not the last, with a whole block and
    // its word in `bytes`: every such block in them; the bytes left.
    std::span<const std::uint8_t> wholeBlocks(std::span<const std::uint8_t> bytes);
    // The word of the block just read, which matched, into the image's
    // checksum.
    void addBlockWord(std::uint32_t word) {
        if (imageLeft_ == 0 && lastLength_ != blockSize_) {
            blocks_.addLastBlock(word, lastLength_);
        } else {
            blocks_.addBlock(word);
        }
    }

    bool crc_;
    format::ByteOrder order_;
    std::uint32_t blockSize_;
    std::uint64_t imageLeft_;
    std::uint64_t fileLength_;
    checksum::kernels::CrcFunction crcRun_;
    checksum::kernels::SumFunction sumRun_;
    checksum::kernels::CrcStridedFunction crcStrided_;
    std::uint64_t lastLength_;   // in blocks: the last block's length
    format::ImageValue blocks_;  // in blocks: the image's checksum from the block words
    std::uint64_t received_ = 0;
    std::uint64_t pieceLeft_ = 0;
    std::uint32_t blockReg_ = 0;
    std::uint32_t imageReg_ = 0;  // the image whole: its register or sum
    format::Word word_{};
    std::size_t fill_ = 0;
    Phase phase_ = Phase::Data;
    bool good_ = true;
    bool trailingToCaller_ = false;  // a later part: the trailing word is compared by the caller
};

// The image checksum of a file read in parts, from each part's pass, the
// part k's image bytes starting at imageStarts[k] (the first part's at 0):
// each part's own joined to the parts' before it (format::joinRuns).
std::uint32_t joinedImageChecksum(const FileLayout& file, std::span<const FastPass> passes,
                                  std::span<const std::uint64_t> imageStarts);

// Whether a file read in parts verifies, from each part's pass (the image
// starts as above): every part's pass matched, the last one took the file
// to its end, and the trailing word holds the joined image checksum. Whether
// each part's reading was complete is the caller's to add.
bool verifiedInParts(const FileLayout& file, std::span<const FastPass> passes,
                     std::span<const std::uint64_t> imageStarts);

}  // namespace fwsealcode::checker
