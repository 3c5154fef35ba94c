#include "checksum/checksum.hpp"

#include <string>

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

Kind kindFromName(std::string_view name) {
    if (name == "sum32") {
        return Kind::Sum32;
    }
    if (name == "crc32") {
        return Kind::Crc32;
    }
    return Kind::Unrecognised;
}

Running start(Kind kind) {
    return {kind, kind == Kind::Crc32 ? 0xFFFFFFFFU : 0U};
}

void update(Running& running, std::span<const std::uint8_t> bytes) {
    switch (running.kind) {
        case Kind::Sum32:
            running.value = sumUpdate(running.value, bytes);
            break;
        case Kind::Crc32:
            running.value = crcUpdate(running.value, bytes);
            break;
        case Kind::Unrecognised:
            break;
    }
}

std::uint32_t finish(const Running& running) {
    switch (running.kind) {
        case Kind::Sum32:
            return running.value;
        case Kind::Crc32:
            return running.value ^ 0xFFFFFFFFU;
        case Kind::Unrecognised:
            break;
    }
    return 0;
}

std::uint32_t sumArr(std::span<const std::uint8_t> arr) {
    return sumUpdate(0, arr);
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    return crcUpdate(0xFFFFFFFFU, bytes) ^ 0xFFFFFFFFU;
}

std::string unrecognisedKindMessage(std::string_view _type) {
    std::string message = "unKown type: ";
    message += _type;
    return message;
}

std::uint32_t finishSealcode(const Running& running, std::string_view _type,
                             const MessageSink& toStandardError) {
    if (running.kind == Kind::Unrecognised) {
        toStandardError(unrecognisedKindMessage(_type));
        return 0;
    }
    return finish(running);
}

std::uint32_t calSealcode(std::string_view _type, std::span<const std::uint8_t> datas,
                          const MessageSink& toStandardError) {
    Running running = start(kindFromName(_type));
    update(running, datas);
    return finishSealcode(running, _type, toStandardError);
}

}  // namespace fwsealcode::checksum
