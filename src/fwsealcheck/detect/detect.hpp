// SPDX-License-Identifier: MIT
// --detect: every kind, byte order and block size under which a file
// verifies, found in a few linear passes.
//
// A block size B gives a file whose first block word stands at offset B and
// holds the checksum of the B bytes before it; the whole image and a block
// size at or above the image length put the word of all bytes before it at
// offsets L - 4 and L - 8 (L the file length). One pass over the file keeps
// the running sum32 and CRC-32 of the prefix and notes every offset where the
// next four bytes equal either, in either byte order; of those offsets only
// the block sizes for which L is a possible file length are kept. A
// candidate's first word is then already checked, so its fast pass starts
// right behind that word, in the same reading: one reading of the file in
// all, in the usual case. Only a file with more candidates than fast passes
// run side by side has the rest checked by the library, a bounded batch at a
// time in one more reading each. A file where nearly every offset passes
// (all zero bytes, under sum32) has more candidates than can be checked in
// reasonable time: past a bound on candidates times length it is refused.
//
// A block of zero bytes sums to zero and its word of zero bytes holds that,
// whatever the block size: in a file that begins with a run of zero bytes,
// every offset there passes the first-block test under sum32, in both byte
// orders, and so does every block after it that lies among the zeros. Those
// block sizes are told apart only by their first word behind the run, so
// they are counted as candidates only once that word holds (see ZeroRun);
// a file of nothing but zero bytes verifies under sum32 with every block
// size its length allows, each a candidate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "checksum/kernels/kernels.hpp"
#include "fwsealcheck/verify/check.hpp"
#include "fwsealcheck/verify/fast_pass.hpp"
#include "platform/system.hpp"

namespace fwsealcode::checker {

// The largest block size the sealing tool takes.
inline constexpr std::uint32_t kBlockMax = 0x7FFFFFFFU;

// A way a file verifies: block sizes from `blockFrom` to `blockTo`, both
// included, give this same file; 0 to 0 is the image whole.
struct Detection {
    checksum::Kind kind = checksum::Kind::Sum32;
    bool bigEndian = false;
    std::uint32_t blockFrom = 0;
    std::uint32_t blockTo = 0;

    bool operator==(const Detection&) const = default;
};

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

// The scans of a search in parts leave marks behind them (16 bytes each:
// an offset, the sum and the register there) for the checks of long blocks;
// a search keeps about kMostMarks of them at most, whatever the file's
// length, so that its memory stays bounded, with kBufferSize bytes at least
// between two. `markStep` is the fewest bytes between two marks of a scan of
// a file of `fileLength` bytes.
inline constexpr std::uint64_t kMostMarks = 8192;
std::uint64_t markStep(std::uint64_t fileLength);

// The candidates `left` gives in a file of `fileLength` bytes, each of
// which verifies, in order of offset, to `take` until it returns false.
// The CRC-32 candidates of a file of zero bytes the scan finds itself.
void leftCandidates(std::uint64_t fileLength, const LeftCandidates& left,
                    const std::function<bool(const Candidate&)>& take);

// Merges detections of one kind and order whose block sizes follow each
// other into one range, and hands each finished one on.
class RangeMerger {
  public:
    explicit RangeMerger(std::function<void(const Detection&)> out) : out_(std::move(out)) {}
    void add(const Detection& detection);
    void finish();

  private:
    std::function<void(const Detection&)> out_;
    std::vector<Detection> pending_;
};

// Runs the passes over `path`; each detection goes to `found` once the
// candidates' checks have found it (ranges merged). A file of kPartsFrom
// bytes or more is read in up to `parts` parts side by side. Gives the count of detections, or the
// failure, or that the file has too many candidates to check them all.
struct DetectResult {
    std::uint64_t count = 0;
    std::optional<IoFailure> failure;
    bool tooMany = false;
    // The file's last four bytes as the search read them, its trailing
    // word under every layout: what a stamped name's tag must be.
    std::optional<std::array<std::uint8_t, 4>> trailing;
};
DetectResult detectFile(platform::System& system, const std::string& path,
                        std::span<std::uint8_t> buffer,
                        const std::function<void(const Detection&)>& found, std::size_t parts = 1);

// Up to this many candidates at a time run the check's fast pass beside the
// first pass (each from its first word on, ending at the first word that
// differs, which for a spurious candidate is mostly its second); the
// library checks any found while all of them are busy.
inline constexpr std::size_t kFastChecks = 64;

// The most candidates checked in one pass.
inline constexpr std::size_t kCandidateBatch = 1024;

// Checking a candidate reads the rest of the file: the candidates times
// the file's length are bounded by kDetectWork bytes (a few seconds), with
// kFastChecks candidates always allowed (their fast passes share the first
// pass's reading). A file past that is refused rather than searched for
// hours; memory stays bounded as well. The candidates of leading zero
// bytes count only once their first word behind the zeros holds, so a file
// that begins with zero bytes is refused only when that many ways are left
// past them; a file of zero bytes alone, whose every candidate verifies,
// exactly when more ways verify than the bound allows.
inline constexpr std::uint64_t kDetectWork = std::uint64_t{1} << 33;

}  // namespace fwsealcode::checker
