// SPDX-License-Identifier: MIT
#include "fwsealcode/builder/words.hpp"

namespace fwsealcode::builder {

ByteOrder byteOrderFromName(std::string_view name) {
    return name == "big" ? ByteOrder::Big : ByteOrder::Little;
}

std::array<std::uint8_t, 4> encodeWord(std::uint32_t word, ByteOrder order) {
    const auto byte = [word](int shift) { return static_cast<std::uint8_t>(word >> shift); };
    if (order == ByteOrder::Big) {
        return {byte(24), byte(16), byte(8), byte(0)};
    }
    return {byte(0), byte(8), byte(16), byte(24)};
}

std::string tagOf(std::uint32_t trailingWord, ByteOrder order) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string tag;
    for (const std::uint8_t b : encodeWord(trailingWord, order)) {
        tag += kDigits[b >> 4];
        tag += kDigits[b & 0x0FU];
    }
    return tag;
}

}  // namespace fwsealcode::builder
