// SPDX-License-Identifier: MIT
// The first pass of --detect: the running sum32 and CRC-32 of every prefix
// of the file, and the offsets whose next four bytes hold either (the
// candidates), in pieces of any size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "checksum/kernels/kernels.hpp"
#include "fwsealcheck/verify/fast_pass.hpp"

namespace fwsealcode::checker {

// A candidate of the first pass: the layout to check the file with, and
// the block sizes it stands for.
struct Candidate {
    Layout layout;
    std::uint32_t blockTo = 0;
    FirstWord first;  // where the first pass found its first word, and what it holds
};

// The most offsets one call of the scan kernel is given: long enough for
// the widest kernel's lanes (from 1024 offsets each), short enough that the
// hits of a stretch where every offset is one (zero bytes) stay a few
// hundred KiB.
inline constexpr std::size_t kScanStretch = 32 * 1024;

// The sum32 candidates a scan leaves to the search once it has ended, which
// counts them against its bound and may stop early: every one of a file of
// nothing but zero bytes, or, of a file that begins with `zeros` zero
// bytes, those whose blocks but the last lie among them, in each byte
// order where the last block's word and the trailing word both hold the
// sum of every byte before the last block's word (then they verify).
struct LeftCandidates {
    bool zeroFile = false;
    std::uint64_t zeros = 0;
    std::array<bool, 2> lastBlock{};  // by byte order: little, big
};

// How the bytes before a scan's start stand to the run of zero bytes the
// file may begin with: all of them zero (the run goes on, or is still to
// end), or the offset of the file's first byte that is not zero.
struct ZeroRun {
    bool open = true;
    std::uint64_t end = 0;  // when not open
};

// The first pass, over the file's bytes in order, in pieces of any size.
//
// The running CRC-32 needs the register after every byte, one table step
// per byte in a chain where each step waits for the one before. The scan
// kernels therefore cut a piece into stretches whose starting registers and
// sums the fast kernels give (they run many times faster than one chain),
// and advance the stretches' chains side by side: the portable kernel a few
// in scalar registers, the wide ones one per byte lane of a vector.
class PrefixScan {
  public:
    explicit PrefixScan(std::uint64_t fileLength) : fileLength_(fileLength) {}
    // From offset `from` on, where the bytes before it sum to `sum` and take
    // the CRC-32 register (before the final inversion) to `reg`, and stand
    // to the leading zero bytes as `zeros` says: a part of the file scanned
    // apart from the parts before it.
    PrefixScan(std::uint64_t fileLength, std::uint64_t from, std::uint32_t sum, std::uint32_t reg,
               ZeroRun zeros)
        : fileLength_(fileLength), next_(from), sum_(sum), crc_(reg), zeros_(zeros) {}

    // Takes the next bytes; gives every candidate to `found` once its first
    // word has ended in them, in order of offset; but a sum32 candidate
    // whose first word lies among the leading zero bytes only once its
    // first word behind them holds (out of order, behind that word), or
    // not at all but in left().
    void feed(std::span<const std::uint8_t> bytes,
              const std::function<void(const Candidate&)>& found);

    // Once the scan has ended at the file's end: the candidates it left.
    LeftCandidates left() const;
    // The word at L - 4 as a little-endian value, once scanned.
    std::optional<std::uint32_t> trailingWord() const { return trailing_; }

    // The offset of the first byte not scanned yet (its word still to
    // come), and the sum and the register of the bytes before it.
    std::uint64_t next() const { return next_; }
    std::uint32_t sum() const { return sum_; }
    std::uint32_t reg() const { return crc_; }

    // The portable kernel's stretches that advance side by side, and the
    // fewest offsets a piece must hold for them to be worth the kernels'
    // calls.
    static constexpr std::size_t kChains = checksum::kernels::kScanPortableChains;
    static constexpr std::size_t kChainsFrom = checksum::kernels::kScanPortableChainsFrom;

  private:
    // An offset whose word equals one of the checksums of the bytes before
    // it: the word as a little-endian value, the sum and the CRC-32.
    struct Hit {
        std::uint64_t offset;
        std::uint32_t word;
        std::uint32_t sum;
        std::uint32_t crc;
    };

    // Every offset of `data` whose word lies in it (the first count - 3),
    // `data` following the bytes scanned so far.
    void scan(const std::uint8_t* data, std::size_t count,
              const std::function<void(const Candidate&)>& found);

    void at(const Hit& hit, const std::function<void(const Candidate&)>& found);
    // The first `count` offsets of `data`, whose words lie among the
    // leading zero bytes: only CRC-32 candidates (which are rare there).
    void amongZeros(const std::uint8_t* data, std::size_t count,
                    const std::function<void(const Candidate&)>& found);
    // The sum32 candidates of the leading zero bytes whose first word behind
    // them is the word at `offset`, which holds the sum of the bytes before
    // it in this byte order.
    void behindZeros(std::uint64_t offset, bool big,
                     const std::function<void(const Candidate&)>& found) const;

    std::uint64_t fileLength_;
    std::uint64_t next_ = 0;           // the offset of the first byte not scanned yet
    std::uint32_t sum_ = 0;            // over the bytes before it
    std::uint32_t crc_ = 0xFFFFFFFFU;  // likewise; the register, before the final inversion
    ZeroRun zeros_;
    // The sum before the last block's word (offset L - 8) when that word
    // holds it, by byte order; and the trailing word as a little-endian
    // value, once scanned.
    std::array<std::optional<std::uint32_t>, 2> lastBlockSum_{};
    std::optional<std::uint32_t> trailing_;
    // The bytes from next_ on, whose words have not all arrived (at most 3).
    std::array<std::uint8_t, 3> tail_{};
    std::size_t tailSize_ = 0;
    std::vector<checksum::kernels::ScanHit> hits_;  // of one stretch
};

// The candidates `left` gives in a file of `fileLength` bytes, each of
// which verifies, in order of offset, to `take` until it returns false.
// The CRC-32 candidates of a file of zero bytes the scan finds itself.
void leftCandidates(std::uint64_t fileLength, const LeftCandidates& left,
                    const std::function<bool(const Candidate&)>& take);

}  // namespace fwsealcode::checker
