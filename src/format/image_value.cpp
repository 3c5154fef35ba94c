// SPDX-License-Identifier: MIT
#include "format/image_value.hpp"

namespace fwsealcode::format {

void ImageValue::addLastBlock(std::uint32_t word, std::uint64_t length) {
    value_ = joinRuns(kind_, value_, word, length);
}

std::uint32_t joinRuns(checksum::Kind kind, std::uint32_t before, std::uint32_t after,
                       std::uint64_t length) {
    return kind == checksum::Kind::Crc32 ? checksum::CrcShift(length).join(before, after)
                                         : before + after;
}

}  // namespace fwsealcode::format
