// SPDX-License-Identifier: MIT
#include "checksum/checksum.hpp"

#include <string>

#include "checksum/block_crc.hpp"
#include "checksum/kernels/kernels.hpp"

namespace fwsealcode::checksum {
namespace {

// Both kinds run through the fastest kernel the processor supports.
std::uint32_t crcUpdate(std::uint32_t reg, std::span<const std::uint8_t> bytes) {
    return kernels::selectedCrcKernel().run(reg, bytes);
}

std::uint32_t sumUpdate(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
    return kernels::selectedSumKernel().run(sum, bytes);
}

}  // namespace

std::optional<Kind> kindFromName(std::string_view name) {
    if (name == "sum32") {
        return Kind::Sum32;
    }
    if (name == "crc32") {
        return Kind::Crc32;
    }
    return std::nullopt;
}

std::string_view nameOf(Kind kind) {
    return kind == Kind::Crc32 ? "crc32" : "sum32";
}

Running start(Kind kind) {
    return {kind, kind == Kind::Crc32 ? kernels::kCrcStart : 0U};
}

void update(Running& running, std::span<const std::uint8_t> bytes) {
    running.value = running.kind == Kind::Crc32 ? crcUpdate(running.value, bytes)
                                                : sumUpdate(running.value, bytes);
}

std::uint32_t finish(const Running& running) {
    return running.kind == Kind::Crc32 ? running.value ^ kernels::kCrcFinalXor : running.value;
}

std::uint32_t sumArr(std::span<const std::uint8_t> arr) {
    return sumUpdate(0, arr);
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    return crc32By(kernels::selectedCrcKernel().run, bytes);
}

std::string unrecognisedKindMessage(std::string_view name) {
    std::string message = "unKown type: ";
    message += name;
    return message;
}

std::uint32_t calSealcode(std::string_view name, std::span<const std::uint8_t> bytes,
                          const MessageSink& toStandardError) {
    const std::optional<Kind> kind = kindFromName(name);
    if (!kind) {
        toStandardError(unrecognisedKindMessage(name));
        return 0;
    }
    Running running = start(*kind);
    update(running, bytes);
    return finish(running);
}

}  // namespace fwsealcode::checksum
