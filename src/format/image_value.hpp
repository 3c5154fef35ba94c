// SPDX-License-Identifier: MIT
// The whole image's checksum from its blocks' words.
//
// The trailing word holds the checksum of the whole image; once every block's
// word is known, it follows from them without a second pass over the bytes:
// sum32 adds the words, crc32 takes the value so far past the next block's
// length and joins that block's word to it (checksum::CrcShift::join). The
// sealer makes the trailing word so as it copies, and the checker the value
// the trailing word must hold as it checks each block, so adding a block is
// inline.
#pragma once

#include <cstdint>
#include <optional>

#include "checksum/checksum.hpp"
#include "checksum/crc_shift.hpp"

namespace fwsealcode::format {

class ImageValue {
  public:
    // Of an image in blocks of `blockSize` bytes, from its first block on
    // (or of a run of them read apart, from its own first block on, to be
    // joined to the runs before it by joinRuns).
    ImageValue(checksum::Kind kind, std::uint64_t blockSize) : kind_(kind), blockSize_(blockSize) {}

    // The word of the next block, a whole one.
    void addBlock(std::uint32_t word) {
        if (kind_ != checksum::Kind::Crc32) {
            value_ += word;
        } else if (value_ == 0) {
            // No shift moves a zero value: the tables are made at the first
            // block that needs them, and a check that ends at its second
            // word (most of --detect's candidates) makes none.
            value_ = word;
        } else {
            if (!blockShift_) {
                blockShift_.emplace(blockSize_);
            }
            value_ = blockShift_->join(value_, word);
        }
    }

    // The word of the image's last block, of `length` bytes, fewer than a
    // whole block's.
    void addLastBlock(std::uint32_t word, std::uint64_t length);

    // The checksum of every block so far, final XOR included: the trailing
    // word's value once every block is in.
    [[nodiscard]] std::uint32_t value() const { return value_; }

  private:
    checksum::Kind kind_;
    std::uint64_t blockSize_;
    std::optional<checksum::CrcShift> blockShift_;  // crc32: over one whole block, once needed
    std::uint32_t value_ = 0;                       // sum32 and crc32 of no bytes are 0
};

// The checksum of two runs of bytes, one behind the other, from their own:
// sum32 adds them, crc32 takes `before` past the `length` bytes of the second
// run and joins `after` to it.
std::uint32_t joinRuns(checksum::Kind kind, std::uint32_t before, std::uint32_t after,
                       std::uint64_t length);

}  // namespace fwsealcode::format
