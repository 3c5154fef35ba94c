// SPDX-License-Identifier: MIT
// The candidates of --detect: the layouts a first word stands for, how each
// candidate's check stands, the bound on their number, and their end: the
// library's check of those left waiting, and the ways found, in order.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/words.hpp"
#include "fwsealcheck/detect/detect.hpp"
#include "platform/system.hpp"

namespace fwsealcode::checker {

// The byte order that a flag for big-endian words stands for: the search
// goes through both orders by that flag, and keeps it in a candidate's
// packed state.
inline format::ByteOrder orderOf(bool big) {
    return big ? format::ByteOrder::Big : format::ByteOrder::Little;
}

// The word with its bytes in the other order.
inline std::uint32_t byteSwapped(std::uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xFF00U) | ((w << 8) & 0xFF0000U) | (w << 24);
}

using format::kWordSize;

// The shortest file in blocks of any size: one image byte, its block's word
// and the trailing word.
inline constexpr std::uint64_t kShortestBlocked = 2 * kWordSize + 1;

// The kinds a file is searched under.
inline constexpr std::array<checksum::Kind, 2> kKinds{checksum::Kind::Sum32, checksum::Kind::Crc32};

// The CRC-32 of this many zero bytes is 0, and of no fewer (but none): the
// register, from all ones, comes back to all ones after 2^32 - 1 zero
// bytes and no sooner. So among zero bytes a CRC-32 word of zero bytes
// holds at the offsets that are multiples of it.
inline constexpr std::uint64_t kZeroCrcPeriod = 0xFFFFFFFFU;

// The offset in `bytes` of the first byte that is not zero, or its size.
std::size_t firstNonZero(std::span<const std::uint8_t> bytes);

// The image length of blocks of `block` bytes (two or more) for a file of
// `length` bytes whose first word stands at offset `block`: none when the
// length is not one such blocks give.
std::optional<std::uint64_t> blocksImage(std::uint64_t block, std::uint64_t length);

// Whether a word holds a checksum, by kind (sum32, crc32) and byte order
// (little, big).
using Holds = std::array<std::array<bool, 2>, 2>;

// The candidates whose first word stands at `offset` in a file of `length`
// bytes, of the kinds and orders `holds` gives; `sums` are the sum and the
// CRC-32 of the bytes before it.
void layoutsAt(std::uint64_t length, std::uint64_t offset, const Holds& holds,
               const std::array<std::uint32_t, 2>& sums,
               const std::function<void(const Candidate&)>& found);

// The trailing word's bytes from the little-endian value a scan keeps.
std::optional<format::Word> trailingBytes(std::optional<std::uint32_t> word);

// Every candidate is kept until the readings end, so that a file with too
// many is refused before any line for it is printed.
enum class State : std::uint8_t { Checking, Verified, Failed, Waiting };

// A candidate and how its check stands, packed into 24 bytes instead of a
// Candidate's 32 and a State beside it: a file of a few dozen KiB of zero
// bytes keeps some 100,000 of them (mostCandidates), and --detect must stay
// within a few MiB for any file.
class Tracked {
  public:
    explicit Tracked(const Candidate& c)
        : offset_(c.first.offset),
          value_(c.first.value),
          blockSize_(c.layout.blockSize),
          blockTo_(c.blockTo),
          crc32_(c.layout.kind == checksum::Kind::Crc32),
          bigEndian_(c.layout.byteOrder == format::ByteOrder::Big) {}

    Candidate candidate() const {
        return Candidate{Layout{crc32_ ? checksum::Kind::Crc32 : checksum::Kind::Sum32,
                                orderOf(bigEndian_), blockSize_},
                         blockTo_, FirstWord{offset_, value_}};
    }
    std::uint64_t firstOffset() const { return offset_; }

  private:
    std::uint64_t offset_;
    std::uint32_t value_;
    std::uint32_t blockSize_;
    std::uint32_t blockTo_;
    bool crc32_;
    bool bigEndian_;

  public:
    // Last, where it fills the bytes behind the two flags.
    State state = State::Waiting;
};

static_assert(sizeof(Tracked) <= 24);

// The most candidates a file of `length` bytes may keep (see kDetectWork).
std::uint64_t mostCandidates(std::uint64_t length);

// Room for every candidate a file may keep, made at once: grown step by
// step, the list would at its last step hold its old and its new storage
// together. At most four candidates (two kinds, two byte orders) end at an
// offset.
void reserveCandidates(std::vector<Tracked>& candidates, std::uint64_t length);

// The bound on a file's candidates (mostCandidates), counted over its whole
// search: the one reading, or every part of a file searched in parts side
// by side, whose threads share the count. A file with too many is refused
// as soon as any reading has found one past the bound, and from then on
// every reading of it may end: a file of zero bytes is refused within the
// first piece of its first part, as within the first piece of one reading.
class CandidateBound {
  public:
    explicit CandidateBound(std::uint64_t length) : most_(mostCandidates(length)) {}
    // Counts a candidate found: whether it lies within the bound (and is
    // kept to be checked).
    bool admit() { return found_.fetch_add(1, std::memory_order_relaxed) < most_; }
    // Whether one past the bound has been found: the file is refused.
    bool passed() const { return found_.load(std::memory_order_relaxed) > most_; }

    // The candidates a scan left (leftCandidates) into `candidates`, within
    // the bound: false once past it.
    bool admitLeft(std::uint64_t length, const LeftCandidates& left,
                   std::vector<Tracked>& candidates) {
        leftCandidates(length, left, [&](const Candidate& c) {
            if (admit()) {
                candidates.emplace_back(c);
            }
            return !passed();
        });
        return !passed();
    }

  private:
    const std::uint64_t most_;
    std::atomic<std::uint64_t> found_{0};
};

// The candidates still waiting through the library, then the verified
// ones in order of offset, their ranges merged, to `found`.
DetectResult conclude(platform::System& system, const std::string& path, std::uint64_t length,
                      std::span<std::uint8_t> buffer, std::vector<Tracked>& candidates,
                      const std::function<void(const Detection&)>& found);

}  // namespace fwsealcode::checker
