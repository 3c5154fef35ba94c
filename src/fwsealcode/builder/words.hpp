// SPDX-License-Identifier: MIT
// Checksum words as they stand in an upgrade file, and the tag.
//
// Every word of a file, block words and trailing word alike, is 4 bytes in
// one byte order; the image's own bytes are never reordered.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fwsealcode::builder {

enum class ByteOrder { Little, Big };

// Big only for the three bytes "big"; every other name, "Big" and "" among
// them, is little-endian.
ByteOrder byteOrderFromName(std::string_view name);

// A checksum word in file order.
std::array<std::uint8_t, 4> encodeWord(std::uint32_t word, ByteOrder order);

// The tag: the trailing word's four bytes in file order as lower-case hex.
std::string tagOf(std::uint32_t trailingWord, ByteOrder order);

}  // namespace fwsealcode::builder
