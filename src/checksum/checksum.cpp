#include "checksum/checksum.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace fwsealcode::checksum {
namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320U;

// Slice-by-8 tables: table[0] is the classic byte table; table[k][b] is the
// register change of byte b followed by k zero bytes, so eight bytes can be
// folded into the register with eight independent look-ups.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t reg = byte;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 1U) != 0 ? (reg >> 1) ^ kReflectedPolynomial : reg >> 1;
        }
        tables[0][byte] = reg;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t prev = tables[k - 1][byte];
            tables[k][byte] = (prev >> 8) ^ tables[0][prev & 0xFFU];
        }
    }
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

std::uint32_t crcUpdate(std::uint32_t reg, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    const auto& t = kCrcTables;
    while (n >= 8) {
        // Little-endian composition, independent of the host's byte order.
        const std::uint32_t lo =
            (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24) ^
            reg;
        reg = t[7][lo & 0xFFU] ^ t[6][(lo >> 8) & 0xFFU] ^ t[5][(lo >> 16) & 0xFFU] ^
              t[4][lo >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFFU];
        ++p;
        --n;
    }
    return reg;
}

std::uint32_t sumUpdate(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
    // A 64-bit accumulator cannot overflow before 2^56 bytes; the wrap to 32
    // bits happens once per call and gives the same result as wrapping at
    // every byte.
    std::uint64_t acc = sum;
    for (const std::uint8_t val : bytes) {
        acc += val;
    }
    return static_cast<std::uint32_t>(acc);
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
