// SPDX-License-Identifier: MIT
#include "checksum/checksum.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/crc_shift.hpp"

namespace {

using fwsealcode::checksum::calSealcode;
using fwsealcode::checksum::crc32;
using fwsealcode::checksum::finish;
using fwsealcode::checksum::Kind;
using fwsealcode::checksum::kindFromName;
using fwsealcode::checksum::start;
using fwsealcode::checksum::sumArr;
using fwsealcode::checksum::update;

// The span only borrows the text's bytes, and its length comes from the view, so the null that
// ends a string literal is not part of the data.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Collects what the calculator sends to standard error.
struct Collected {
    std::string text;
    // The returned sink holds a pointer to this object and appends to `text` at each call, so the
    // object has to stay in place for as long as the sink may be called.
    fwsealcode::checksum::MessageSink sink() {
        return [this](std::string_view t) { text += t; };
    }
};

struct KnownValue {
    const char* kind;
    std::vector<std::uint8_t> bytes;
    std::uint32_t expected;
};

TEST(Checksum, KnownValues) {
    const std::vector<std::uint8_t> digits(bytesOf("123456789").begin(),
                                           bytesOf("123456789").end());
    // The sums can be worked by hand: the digits are bytes 49 to 57, 9 * 53 = 477, and 1 to 10
    // give 55 = 0x37. 0x80 must give 128, which fails if bytes are added as signed values, and two
    // 0xFF give 510, which needs a carry out of the low byte. 0xCBF43926 is the usual CRC-32 check
    // value for these digits.
    const std::vector<KnownValue> cases = {
        {"sum32", {}, 0},
        {"crc32", {}, 0},
        {"sum32", digits, 477},
        {"crc32", digits, 0xCBF43926U},
        {"sum32", {0x80}, 128},
        {"sum32", {0xFF, 0xFF}, 510},
        {"sum32", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0x37},
        {"crc32", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0x2520577BU},
        {"crc32", {0x00}, 0xD202EF8DU},
    };
    for (const KnownValue& c : cases) {
        Collected err;
        EXPECT_EQ(calSealcode(c.kind, c.bytes, err.sink()), c.expected)
            << c.kind << " over " << c.bytes.size() << " bytes";
        EXPECT_EQ(err.text, "");
    }
}

TEST(Checksum, Sum32WrapsAt32Bits) {
    // 16843009 * 255 = 4294967295, the largest 32-bit value, so the sum is full but has not
    // wrapped yet. One more 0xFF makes it 2^32 + 254, of which 254 remains.
    std::vector<std::uint8_t> ones(16843009, 0xFF);
    EXPECT_EQ(sumArr(ones), 4294967295U);
    ones.push_back(0xFF);
    EXPECT_EQ(sumArr(ones), 254U);
}

TEST(Checksum, KindNamesAreExact) {
    EXPECT_EQ(kindFromName("sum32"), Kind::Sum32);
    EXPECT_EQ(kindFromName("crc32"), Kind::Crc32);
    EXPECT_EQ(fwsealcode::checksum::nameOf(Kind::Sum32), "sum32");
    EXPECT_EQ(fwsealcode::checksum::nameOf(Kind::Crc32), "crc32");
    // The match folds no case, trims no blanks and takes no prefix: "crc" fails as "md5" does.
    for (const char* name : {"SUM32", "CRC32", "Sum32", "sum32 ", " crc32", "", "md5", "crc"}) {
        EXPECT_EQ(kindFromName(name), std::nullopt) << '"' << name << '"';
    }
}

TEST(Checksum, UnrecognisedKindYieldsZeroAndOneMessagePerCall) {
    const std::vector<std::uint8_t> data = {1, 2, 3};
    struct Case {
        std::string kind;
        std::string message;
    };
    for (const Case& c : {Case{"SUM32", "unKown type: SUM32"},
                          Case{"crc32 ", "unKown type: crc32 "}, Case{"", "unKown type: "}}) {
        Collected err;
        // Three calls share one sink, so a message given only once per kind would fail. The result
        // 0 is also the right sum of no bytes; only the message tells the two apart.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(calSealcode(c.kind, data, err.sink()), 0U);
        }
        EXPECT_EQ(err.text, c.message + c.message + c.message);
    }
}

TEST(Checksum, Crc32MatchesZlibOnRandomRuns) {
    std::mt19937 rng(12345);
    for (std::size_t length : {1U, 7U, 8U, 9U, 15U, 16U, 63U, 64U, 65U, 1000U, 4096U, 100003U}) {
        std::vector<std::uint8_t> data(length);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        // The leading :: picks zlib's function. The plain crc32 below is the project's, which the
        // using-declaration above brings in.
        const auto expected =
            static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
        EXPECT_EQ(crc32(data), expected) << "length " << length;
    }
}

TEST(Checksum, IncrementalEqualsOneShotOnRandomSplits) {
    std::mt19937 rng(777);
    std::vector<std::uint8_t> data(20000);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(rng());
    }
    for (const Kind kind : {Kind::Sum32, Kind::Crc32}) {
        const std::uint32_t whole = kind == Kind::Sum32 ? sumArr(data) : crc32(data);
        for (int round = 0; round < 50; ++round) {
            auto running = start(kind);
            std::size_t at = 0;
            while (at < data.size()) {
                // The remainder gives 0 to 16 bytes in the first 25 rounds and 0 to 2999 in the
                // others. An empty piece is meant to occur: update() must leave the running value
                // alone, and the loop draws again. The minimum keeps the last piece inside the
                // data.
                const std::size_t piece =
                    std::min<std::size_t>(data.size() - at, rng() % (round < 25 ? 17U : 3000U));
                update(running, std::span(data).subspan(at, piece));
                at += piece;
            }
            EXPECT_EQ(finish(running), whole);
        }
    }
}

// The register (before the final XOR) after `bytes` from register `reg`,
// as zlib gives it: zlib inverts its argument before and its result after
// (and takes no bytes for its starting value).
std::uint32_t registerThrough(std::uint32_t reg, std::span<const std::uint8_t> bytes) {
    // An empty span may hold a null pointer, for which zlib returns 0; inverted, that would be all
    // ones instead of `reg`.
    if (bytes.empty()) {
        return reg;
    }
    return ~static_cast<std::uint32_t>(
        ::crc32(~reg & 0xFFFFFFFFUL, bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(CrcShift, ShiftThenJoinIsTheCrcOfTheConcatenation) {
    using fwsealcode::checksum::CrcShift;
    std::mt19937 rng(2639);
    // First-run lengths against second-run lengths: none, under a word, a
    // table byte's worth, around powers of two (the shift's squarings), and
    // the odd sizes blocks and parts have.
    const std::size_t firsts[] = {0, 1, 7, 1024, 65536};
    const std::size_t seconds[] = {0, 1, 2, 3, 4, 255, 256, 257, 1023, 1028, 4096, 65537, 1 << 20};
    for (const std::size_t first : firsts) {
        for (const std::size_t second : seconds) {
            std::vector<std::uint8_t> data(first + second);
            for (auto& b : data) {
                b = static_cast<std::uint8_t>(rng());
            }
            const std::span<const std::uint8_t> a = std::span(data).first(first);
            const std::span<const std::uint8_t> b = std::span(data).subspan(first);
            // The shift depends on the second run's length alone, because it carries the first
            // run's register past that many bytes.
            const CrcShift shift(second);
            // The first run's register from the all-ones start, the second's
            // from zero: joined, the register of both from the all-ones start.
            const std::uint32_t joined =
                shift.join(registerThrough(0xFFFFFFFFU, a), registerThrough(0, b));
            const auto whole = static_cast<std::uint32_t>(
                ::crc32(0L, data.data(), static_cast<uInt>(data.size())));
            // `joined` is still the register before the final XOR, hence the inversion. With both
            // runs empty it must stay 0xFFFFFFFF, which inverts to 0, the CRC of no bytes.
            EXPECT_EQ(~joined, whole) << first << " then " << second;
            // The shift alone: the register through as many zero bytes.
            const std::uint32_t reg = static_cast<std::uint32_t>(rng());
            const std::vector<std::uint8_t> zeros(second);
            EXPECT_EQ(shift(reg), registerThrough(reg, zeros)) << second << " zero bytes";
        }
    }
}

}  // namespace
