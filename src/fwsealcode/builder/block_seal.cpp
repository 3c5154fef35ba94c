// SPDX-License-Identifier: MIT
#include "fwsealcode/builder/block_seal.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "checksum/block_crc.hpp"

namespace fwsealcode::builder {
namespace {

using checksum::Kind;

// crc32 words: below kCrcGroupsFrom by table look-ups inline (at a fixed
// size the compiler unrolls them), below kCrcKernelFrom a group of blocks at
// a time by the selected kernel's many-blocks form, from there on by the
// selected kernel itself, whose setup the block then outweighs. sum32 words:
// inline below kSumKernelFrom, by the kernel from there on.
constexpr std::size_t kCrcGroupsFrom = 16;
constexpr std::size_t kCrcKernelFrom = 64;
constexpr std::size_t kSumKernelFrom = 256;
// At most 16 KiB of blocks per group: they stay in the first-level cache
// between their words and their copy.
constexpr std::size_t kCrcGroup = 256;

using format::storeWord;

// The byte sum eight bytes at a time: each step adds the even and the odd
// bytes of a 64-bit word into four 16-bit lanes, and one multiply adds the
// lanes up at the end. The host's byte order only permutes the lanes.
inline std::uint32_t sumInline(const std::uint8_t* p, std::size_t n) {
    constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFU;
    constexpr std::uint64_t kAddLanes = 0x0001000100010001U;
    std::uint64_t lanes = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, p + i, sizeof v);
        lanes += (v & kEvenBytes) + ((v >> 8) & kEvenBytes);
    }
    auto sum = static_cast<std::uint32_t>((lanes * kAddLanes) >> 48);
    for (; i < n; ++i) {
        sum += p[i];
    }
    return sum;
}
// Every lane, and the lanes' total, stays below 2^16 for the blocks it takes.
static_assert((kSumKernelFrom - 1) / 8 * 8 * 255 < (1U << 16));

}  // namespace

CopyValue::CopyValue(Kind kind, std::uint64_t blockSize)
    : blockSize_(blockSize),
      fromWords_(kind == Kind::Sum32 || blockSize >= kCrcJoinFrom),
      words_(kind, blockSize),
      running_(checksum::start(kind)) {}

template <std::size_t kFixed, Kind kKind, ByteOrder kOrder>
void BlockSealer::sealBlocks(const BlockSealer& sealer, const std::uint8_t* from, std::size_t count,
                             std::uint8_t* into, CopyValue& image) {
    const bool fold = image.fromWords();
    // A fixed size lets the compiler inline the copy and unroll the checksum.
    const std::size_t size = kFixed != 0 ? kFixed : sealer.blockSize_;
    if (kKind == Kind::Crc32 && size >= kCrcGroupsFrom && size < kCrcKernelFrom) {
        // The words of a group of blocks in one kernel call, then the group
        // copied with its words while its bytes are still in the first-level
        // cache.
        std::array<std::uint32_t, kCrcGroup> words{};
        while (count > 0) {
            const std::size_t group = std::min(count, words.size());
            sealer.crcBlocks_(from, size, group, words.data());
            for (std::size_t i = 0; i < group; ++i) {
                std::memcpy(into, from, size);
                storeWord<kOrder>(into + size, words[i]);
                if (fold) {
                    image.addBlock(words[i]);
                }
                from += size;
                into += size + format::kWordSize;
            }
            count -= group;
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        if constexpr (kKind == Kind::Crc32) {
            word = size < kCrcGroupsFrom
                       ? checksum::crc32Inline(from, size)
                       : checksum::crc32By(sealer.crc_, std::span<const std::uint8_t>(from, size));
        } else {
            word = size < kSumKernelFrom
                       ? sumInline(from, size)
                       : sealer.sum_(0, std::span<const std::uint8_t>(from, size));
        }
        std::memcpy(into, from, size);
        storeWord<kOrder>(into + size, word);
        if (fold) {
            image.addBlock(word);
        }
        from += size;
        into += size + format::kWordSize;
    }
}

void BlockSealer::sealBytes(const BlockSealer& sealer, const std::uint8_t* from, std::size_t count,
                            std::uint8_t* into, CopyValue& image) {
    const bool fold = image.fromWords();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t value = from[i];
        into[0] = value;
        std::memcpy(into + 1, sealer.byteWords_[value].data(), format::kWordSize);
        if (fold) {
            image.addBlock(sealer.byteValues_[value]);
        }
        into += 1 + format::kWordSize;
    }
}

template <Kind kKind, ByteOrder kOrder>
BlockSealer::Run BlockSealer::runFor(std::size_t blockSize) {
    switch (blockSize) {
        case 2:
            return sealBlocks<2, kKind, kOrder>;
        case 4:
            return sealBlocks<4, kKind, kOrder>;
        case 8:
            return sealBlocks<8, kKind, kOrder>;
        case 16:
            return sealBlocks<16, kKind, kOrder>;
        case 32:
            return sealBlocks<32, kKind, kOrder>;
        case 64:
            return sealBlocks<64, kKind, kOrder>;
        default:
            return sealBlocks<0, kKind, kOrder>;
    }
}

BlockSealer::BlockSealer(Kind kind, ByteOrder order, std::size_t blockSize)
    : blockSize_(blockSize),
      crc_(checksum::kernels::selectedCrcKernel().run),
      crcBlocks_(checksum::kernels::selectedCrcKernel().blocks),
      sum_(checksum::kernels::selectedSumKernel().run),
      run_(nullptr) {
    if (blockSize == 1) {
        for (std::size_t value = 0; value < byteWords_.size(); ++value) {
            const auto byte = static_cast<std::uint8_t>(value);
            checksum::Running running = checksum::start(kind);
            checksum::update(running, std::span<const std::uint8_t>(&byte, 1));
            byteValues_[value] = checksum::finish(running);
            byteWords_[value] = encodeWord(byteValues_[value], order);
        }
        run_ = sealBytes;
        return;
    }
    const bool big = order == ByteOrder::Big;
    if (kind == Kind::Crc32) {
        run_ = big ? runFor<Kind::Crc32, ByteOrder::Big>(blockSize)
                   : runFor<Kind::Crc32, ByteOrder::Little>(blockSize);
    } else {
        run_ = big ? runFor<Kind::Sum32, ByteOrder::Big>(blockSize)
                   : runFor<Kind::Sum32, ByteOrder::Little>(blockSize);
    }
}

}  // namespace fwsealcode::builder
