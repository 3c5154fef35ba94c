// SPDX-License-Identifier: MIT
// The upgrade file worked out apart from the tool, for every test that checks
// one: the image, whole or in blocks each followed by its word, then the word
// of the whole image. Sums are plain loops and zlib gives the CRC-32, so
// nothing of the tool's own checksum or layout code is used to check it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"
#include "support/test_bytes.hpp"

namespace fwsealcode::testing {

// The checksum of kind "sum32" or "crc32" over `bytes`.
inline std::uint32_t modelChecksum(std::string_view kind, std::span<const std::uint8_t> bytes) {
    if (kind == "crc32") {
        return zlibCrc(bytes);
    }
    std::uint32_t sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    return sum;
}

// A word of 4 bytes, most significant first when `big`.
inline Bytes modelWord(std::uint32_t value, bool big) {
    Bytes word(4);
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned shift = big ? 8U * (3U - i) : 8U * i;
        word[i] = static_cast<std::uint8_t>(value >> shift);
    }
    return word;
}

// What the upgrade file must hold; `block` 0 is the whole image.
inline Bytes modelUpgradeFile(const Bytes& image, std::size_t block, std::string_view kind,
                              bool big) {
    Bytes file;
    const std::span<const std::uint8_t> all(image);
    if (block == 0) {
        file = image;
    } else {
        for (std::size_t from = 0; from < image.size(); from += block) {
            const auto piece = all.subspan(from, std::min(block, image.size() - from));
            file.insert(file.end(), piece.begin(), piece.end());
            const Bytes word = modelWord(modelChecksum(kind, piece), big);
            file.insert(file.end(), word.begin(), word.end());
        }
    }
    const Bytes trailing = modelWord(modelChecksum(kind, all), big);
    file.insert(file.end(), trailing.begin(), trailing.end());
    return file;
}

// Which bytes of the upgrade file modelUpgradeFile makes of an image of
// `length` bytes are the image's (true) and which are words (false).
inline std::vector<bool> modelImageBytes(std::size_t length, std::size_t block) {
    std::vector<bool> image;
    if (block == 0) {
        image.assign(length, true);
    } else {
        for (std::size_t from = 0; from < length; from += block) {
            image.insert(image.end(), std::min(block, length - from), true);
            image.insert(image.end(), 4, false);
        }
    }
    image.insert(image.end(), 4, false);
    return image;
}

// The tag of an upgrade file: its last four bytes as lower-case hex.
inline std::string modelTag(const Bytes& file) {
    std::string tag;
    for (auto it = file.end() - 4; it != file.end(); ++it) {
        tag += "0123456789abcdef"[*it >> 4];
        tag += "0123456789abcdef"[*it & 15];
    }
    return tag;
}

}  // namespace fwsealcode::testing
