// SPDX-License-Identifier: MIT
// The portable scan: the running CRC-32 needs the register after every byte,
// one table step per byte in a chain where each step waits for the one
// before. A long run is therefore cut into kScanPortableChains stretches
// whose starting registers and sums the fast kernels give (they run many
// times faster than one chain), and the stretches' chains advance side by
// side in one loop, so that the processor overlaps their steps.
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "checksum/kernels/crc32_tables.hpp"
#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checksum::kernels {
namespace {

std::uint32_t byteSwapped(std::uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xFF00U) | ((w << 8) & 0xFF0000U) | (w << 24);
}

}  // namespace

ScanState scanPortable(const std::uint8_t* bytes, std::size_t count, ScanState start,
                       CrcFunction crc, SumFunction sum, std::vector<ScanHit>& hits) {
    constexpr std::size_t kChains = kScanPortableChains;
    if (count == 0) {
        return start;
    }
    const std::size_t chains = count >= kScanPortableChainsFrom ? kChains : 1;
    const std::size_t stretch = count / chains;
    // Each stretch's chain starts from the checksums of the bytes before it.
    std::array<std::uint32_t, kChains> sums{};
    std::array<std::uint32_t, kChains> regs{};
    std::array<std::size_t, kChains> from{};
    sums[0] = start.sum;
    regs[0] = start.reg;
    for (std::size_t j = 1; j < chains; ++j) {
        const std::span<const std::uint8_t> before(bytes + from[j - 1], stretch);
        sums[j] = sum(sums[j - 1], before);
        regs[j] = crc(regs[j - 1], before);
        from[j] = from[j - 1] + stretch;
    }
    const auto& table = kCrcTables[0];
    // One step of chain j at the i-th offset of its stretch: its word
    // against its checksums, then its byte into them.
    const auto step = [&](std::size_t j, std::size_t i) {
        const std::size_t index = from[j] + i;
        const std::uint8_t* p = bytes + index;
        std::uint32_t word = 0;
        std::memcpy(&word, p, 4);
        if constexpr (std::endian::native == std::endian::big) {
            word = byteSwapped(word);
        }
        const std::uint32_t swapped = byteSwapped(word);
        const std::uint32_t value = ~regs[j];
        // All four compared without a branch between them: a hit is rare.
        const unsigned hit =
            static_cast<unsigned>(sums[j] == word) | static_cast<unsigned>(sums[j] == swapped) |
            static_cast<unsigned>(value == word) | static_cast<unsigned>(value == swapped);
        if (hit != 0) [[unlikely]] {
            hits.push_back(ScanHit{index, word, sums[j], value});
        }
        sums[j] += *p;
        regs[j] = (regs[j] >> 8) ^ table[(regs[j] ^ *p) & 0xFFU];
    };
    std::size_t i = 0;
    if (chains == kChains) {
        // Spelled out chain by chain, so that each chain's checksums stay
        // in registers rather than going through memory at every byte.
        [&]<std::size_t... J>(std::index_sequence<J...>) {
            for (; i < stretch; ++i) {
                (step(J, i), ...);
            }
        }
        (std::make_index_sequence<kChains>{});
    }
    // The last stretch takes what the even cut left over.
    const std::size_t last = chains - 1;
    for (const std::size_t end = count - stretch * last; i < end; ++i) {
        step(last, i);
    }
    return ScanState{sums[last], regs[last]};
}

}  // namespace fwsealcode::checksum::kernels
