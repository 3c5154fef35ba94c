// The checksum engine: the two checksum kinds of an upgrade file.
//
// sum32 is the wrapping 32-bit sum of all byte values; crc32 is the CRC-32 of
// IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and final XOR all
// ones). Both come in two forms that give the same values: one call over a
// whole run (calSealcode), and start / update / finish for a run that arrives
// in pieces, which is how the builder feeds an image of any size.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace fwsealcode::checksum {

enum class Kind { Sum32, Crc32, Unrecognised };

// "sum32" and "crc32" byte for byte, case included; anything else is unrecognised.
Kind kindFromName(std::string_view name);

// The running state of one checksum.
struct Running {
    Kind kind = Kind::Unrecognised;
    std::uint32_t value = 0;  // the sum, or the CRC register before its final XOR
};

Running start(Kind kind);
void update(Running& running, std::span<const std::uint8_t> bytes);
std::uint32_t finish(const Running& running);

// The two kinds over one run, from a fresh state.
std::uint32_t sumArr(std::span<const std::uint8_t> arr);
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// Where the message for an unrecognised kind goes (standard error in the tool).
using MessageSink = std::function<void(std::string_view)>;

// The message for an unrecognised kind: "unKown type: " and the kind, with no line end.
std::string unrecognisedKindMessage(std::string_view _type);

// The checksum of kind `_type` over `datas`. An unrecognised kind sends its
// message to `toStandardError` and yields 0, at every call.
std::uint32_t calSealcode(std::string_view _type, std::span<const std::uint8_t> datas,
                          const MessageSink& toStandardError);

// Finishes a running checksum the way calSealcode does: for an unrecognised
// kind the message goes out and the value is 0.
std::uint32_t finishSealcode(const Running& running, std::string_view _type,
                             const MessageSink& toStandardError);

}  // namespace fwsealcode::checksum
