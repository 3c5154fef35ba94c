// SPDX-License-Identifier: MIT
// Byte runs for the tests: written out in hexadecimal, made up in a fixed
// pattern, and joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fwsealcode::testing {

using Bytes = std::vector<std::uint8_t>;

// "0102 0A" -> {1, 2, 10}, in either case; blanks only help the reader.
inline Bytes hex(std::string_view text) {
    Bytes bytes;
    int high = -1;
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

// `size` bytes that never repeat in a short period, the same on every run.
inline Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + 3) & 0xFFU);
    }
    return bytes;
}

// `a` followed by `b`. Tests outside this namespace name it with
// `using fwsealcode::testing::operator+;`.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace fwsealcode::testing
