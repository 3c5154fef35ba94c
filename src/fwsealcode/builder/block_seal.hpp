// SPDX-License-Identifier: MIT
// Small blocks sealed in one pass: every whole block of a read goes straight
// from the read buffer into the gathered output, followed by its word.
//
// With small blocks the work per block is what costs: a 64 MiB image in
// blocks of 16 bytes is four million blocks. So the sealer is set up once for
// the build (kind, byte order, block size) and then takes runs of whole
// blocks in one tight loop, the copy inlined for the common sizes: the sum of
// a short block and the crc32 of one under 16 bytes are made inline, the crc32
// words of blocks from 16 to 63 bytes a group at a time by the selected
// kernel's many-blocks form (four blocks at once in the 512-bit one), and a
// one-byte block's word is a look-up by its byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "checksum/checksum.hpp"
#include "checksum/kernels/kernels.hpp"
#include "format/image_value.hpp"
#include "format/words.hpp"
#include "fwsealcode/builder/words.hpp"

namespace fwsealcode::builder {

// The largest block the sealer takes; larger blocks are few per read, and
// from half the output buffer on they go out as writes of their own.
inline constexpr std::size_t kLargestSealedBlock = std::size_t{1} << 16;

// The image's checksum as the copy in blocks sees it, made from the blocks'
// words so that no byte goes through a checksum a second time
// (format::ImageValue). Joining costs a few table look-ups a block, more
// than a second pass of the kernel over a block of a few dozen bytes in
// cache; so crc32 blocks below kCrcJoinFrom give their bytes instead
// (addBytes), in one run per read (on one processor, joining was slower at
// 64-byte blocks and faster from 128 on).
inline constexpr std::uint64_t kCrcJoinFrom = 128;

class CopyValue {
  public:
    CopyValue(checksum::Kind kind, std::uint64_t blockSize);

    // True when the value comes from the words (addBlock, addLastBlock);
    // false when it comes from the bytes (addBytes).
    [[nodiscard]] bool fromWords() const { return fromWords_; }

    // The next bytes of the image, for a value from the bytes.
    void addBytes(std::span<const std::uint8_t> bytes) {
        checksum::update(running_, bytes);
        length_ += bytes.size();
    }
    // The word of the next block, a whole one, for a value from the words.
    void addBlock(std::uint32_t word) {
        words_.addBlock(word);
        length_ += blockSize_;
    }
    // The word of the image's last block, of `length` bytes, fewer than a
    // whole block's.
    void addLastBlock(std::uint32_t word, std::uint64_t length) {
        words_.addLastBlock(word, length);
        length_ += length;
    }

    [[nodiscard]] std::uint32_t value() const {
        return fromWords_ ? words_.value() : checksum::finish(running_);
    }
    // The bytes the value covers.
    [[nodiscard]] std::uint64_t length() const { return length_; }

  private:
    std::uint64_t blockSize_;
    bool fromWords_;
    format::ImageValue words_;   // from the words
    checksum::Running running_;  // from the bytes
    std::uint64_t length_ = 0;
};

class BlockSealer {
  public:
    // `blockSize` from 1 to kLargestSealedBlock.
    BlockSealer(checksum::Kind kind, ByteOrder order, std::size_t blockSize);

    // The bytes one block takes in the upgrade file: the block and its word.
    [[nodiscard]] std::size_t sealedSize() const { return blockSize_ + format::kWordSize; }

    // Writes `count` whole blocks from `from` to `into`, each followed by its
    // word: count * sealedSize() bytes. Each word goes to `image` too when
    // its value comes from the words.
    void seal(const std::uint8_t* from, std::size_t count, std::uint8_t* into,
              CopyValue& image) const {
        run_(*this, from, count, into, image);
    }

  private:
    using Run = void (*)(const BlockSealer& sealer, const std::uint8_t* from, std::size_t count,
                         std::uint8_t* into, CopyValue& image);

    template <std::size_t kFixed, checksum::Kind kKind, ByteOrder kOrder>
    static void sealBlocks(const BlockSealer& sealer, const std::uint8_t* from, std::size_t count,
                           std::uint8_t* into, CopyValue& image);
    static void sealBytes(const BlockSealer& sealer, const std::uint8_t* from, std::size_t count,
                          std::uint8_t* into, CopyValue& image);
    template <checksum::Kind kKind, ByteOrder kOrder>
    static Run runFor(std::size_t blockSize);

    std::size_t blockSize_;
    checksum::kernels::CrcFunction crc_;
    checksum::kernels::CrcBlocksFunction crcBlocks_;
    checksum::kernels::SumFunction sum_;
    // For blocks of one byte: the word of every byte value, and in file order.
    std::array<std::uint32_t, 256> byteValues_{};
    std::array<format::Word, 256> byteWords_{};
    Run run_;
};

}  // namespace fwsealcode::builder
