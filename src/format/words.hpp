// SPDX-License-Identifier: MIT
// The words of an upgrade file in their byte order.
//
// Every word of a file, block words and trailing word alike, is kWordSize
// bytes in the one byte order the file was sealed with; the image's own
// bytes are never reordered. Both programs write and read words here, the
// sealer a word behind every block it copies and the checker one per block
// it checks, so each is inline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fwsealcode::format {

inline constexpr std::size_t kWordSize = 4;

enum class ByteOrder { Little, Big };

// A word as it stands in a file: its bytes in file order.
using Word = std::array<std::uint8_t, kWordSize>;

// Big only for the three bytes "big"; every other name, "Big" and "" among
// them, is little-endian.
constexpr ByteOrder byteOrderFromName(std::string_view name) {
    return name == "big" ? ByteOrder::Big : ByteOrder::Little;
}

// The name of a byte order as -e takes it: "big" or "little".
constexpr std::string_view byteOrderName(ByteOrder order) {
    return order == ByteOrder::Big ? "big" : "little";
}

// Writes `value` at `at` in file order: kWordSize bytes (the compiler makes
// it one store).
template <ByteOrder kOrder>
inline void storeWord(std::uint8_t* at, std::uint32_t value) {
    const auto byte = [value](int shift) { return static_cast<std::uint8_t>(value >> shift); };
    if constexpr (kOrder == ByteOrder::Big) {
        at[0] = byte(24);
        at[1] = byte(16);
        at[2] = byte(8);
        at[3] = byte(0);
    } else {
        at[0] = byte(0);
        at[1] = byte(8);
        at[2] = byte(16);
        at[3] = byte(24);
    }
}

// A value as a word in file order.
inline Word encodeWord(std::uint32_t value, ByteOrder order) {
    Word word{};
    if (order == ByteOrder::Big) {
        storeWord<ByteOrder::Big>(word.data(), value);
    } else {
        storeWord<ByteOrder::Little>(word.data(), value);
    }
    return word;
}

// The value of the word whose kWordSize bytes in file order start at `at`.
inline std::uint32_t decodeWord(const std::uint8_t* at, ByteOrder order) {
    return order == ByteOrder::Big ? (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
                                         (std::uint32_t{at[2]} << 8) | at[3]
                                   : (std::uint32_t{at[3]} << 24) | (std::uint32_t{at[2]} << 16) |
                                         (std::uint32_t{at[1]} << 8) | at[0];
}

inline std::uint32_t decodeWord(const Word& word, ByteOrder order) {
    return decodeWord(word.data(), order);
}

}  // namespace fwsealcode::format
