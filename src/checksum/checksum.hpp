// SPDX-License-Identifier: MIT
// The checksum engine: the two checksum kinds of an upgrade file.
//
// sum32 is the wrapping 32-bit sum of all byte values; crc32 is the CRC-32 of
// IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and final XOR all
// ones). A run that arrives in pieces, as an image of any size is read,
// goes through start / update / finish; sumArr and crc32 take one run
// at once. A kind is read from its name once, where the name comes in; past
// that point only a Kind travels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fwsealcode::checksum {

enum class Kind { Sum32, Crc32 };

// "sum32" and "crc32" byte for byte, case included; nothing for any other text.
std::optional<Kind> kindFromName(std::string_view name);

// The name of a kind, as the working and stamped names and the report carry it.
std::string_view nameOf(Kind kind);

// The running state of one checksum.
struct Running {
    Kind kind = Kind::Sum32;
    std::uint32_t value = 0;  // the sum, or the CRC register before its final XOR
};

Running start(Kind kind);
void update(Running& running, std::span<const std::uint8_t> bytes);
std::uint32_t finish(const Running& running);

// The two kinds over one run, from a fresh state.
std::uint32_t sumArr(std::span<const std::uint8_t> arr);
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The message for an unrecognised kind: "unKown type: " and the name, with no line end.
std::string unrecognisedKindMessage(std::string_view name);

// Where the message for an unrecognised kind goes (standard error, in a program).
using MessageSink = std::function<void(std::string_view)>;

// The calculator by kind name, in one call: the checksum of kind `name` over
// `bytes`, or, for a name that is no kind, its message to `toStandardError`
// and 0, at every call. The library's one-shot entry; a caller that reads
// the kind once goes through start / update / finish instead.
std::uint32_t calSealcode(std::string_view name, std::span<const std::uint8_t> bytes,
                          const MessageSink& toStandardError);

}  // namespace fwsealcode::checksum
