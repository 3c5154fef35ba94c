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

#include "builder/words.hpp"
#include "checksum/checksum.hpp"
#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::builder {

// The largest block the sealer takes; larger blocks are few per read, and
// from half the output buffer on they go out as writes of their own.
inline constexpr std::size_t kLargestSealedBlock = std::size_t{1} << 16;

class BlockSealer {
  public:
    // `blockSize` from 1 to kLargestSealedBlock.
    BlockSealer(checksum::Kind kind, ByteOrder order, std::size_t blockSize);

    // The bytes one block takes in the upgrade file: the block and its word.
    [[nodiscard]] std::size_t sealedSize() const { return blockSize_ + 4; }

    // Writes `count` whole blocks from `from` to `into`, each followed by its
    // word: count * sealedSize() bytes.
    void seal(const std::uint8_t* from, std::size_t count, std::uint8_t* into) const {
        run_(*this, from, count, into);
    }

  private:
    using Run = void (*)(const BlockSealer& sealer, const std::uint8_t* from, std::size_t count,
                         std::uint8_t* into);

    template <std::size_t kFixed, checksum::Kind kKind, ByteOrder kOrder>
    static void sealBlocks(const BlockSealer& sealer, const std::uint8_t* from, std::size_t count,
                           std::uint8_t* into);
    static void sealBytes(const BlockSealer& sealer, const std::uint8_t* from, std::size_t count,
                          std::uint8_t* into);
    template <checksum::Kind kKind, ByteOrder kOrder>
    static Run runFor(std::size_t blockSize);

    std::size_t blockSize_;
    checksum::kernels::CrcFunction crc_;
    checksum::kernels::CrcBlocksFunction crcBlocks_;
    checksum::kernels::SumFunction sum_;
    // For blocks of one byte: the word of every byte value, in file order.
    std::array<std::array<std::uint8_t, 4>, 256> byteWords_{};
    Run run_;
};

}  // namespace fwsealcode::builder
