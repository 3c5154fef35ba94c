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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "checksum/kernels/kernels.hpp"
#include "format/layout.hpp"
#include "format/words.hpp"
#include "fwsealcheck/detect/prefix_scan.hpp"
#include "fwsealcheck/verify/check.hpp"
#include "fwsealcheck/verify/fast_pass.hpp"
#include "platform/system.hpp"

namespace fwsealcode::checker {

// The largest block size a file is sealed with (the format's).
using format::kBlockMax;

// A way a file verifies: block sizes from `blockFrom` to `blockTo`, both
// included, give this same file; 0 to 0 is the image whole.
struct Detection {
    checksum::Kind kind = checksum::Kind::Sum32;
    format::ByteOrder byteOrder = format::ByteOrder::Little;
    std::uint32_t blockFrom = 0;
    std::uint32_t blockTo = 0;

    bool operator==(const Detection&) const = default;
};

// The scans of a search in parts leave marks behind them (16 bytes each:
// an offset, the sum and the register there) for the checks of long blocks;
// a search keeps about kMostMarks of them at most, whatever the file's
// length, so that its memory stays bounded, with kBufferSize bytes at least
// between two. `markStep` is the fewest bytes between two marks of a scan of
// a file of `fileLength` bytes.
inline constexpr std::uint64_t kMostMarks = 8192;
std::uint64_t markStep(std::uint64_t fileLength);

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
// bytes or more is read in up to `parts` parts side by side. Gives the
// failure, or that the file has too many candidates to check them all.
struct DetectResult {
    std::optional<IoFailure> failure;
    bool tooMany = false;
    // The file's last four bytes as the search read them, its trailing
    // word under every layout: what a stamped name's tag must be.
    std::optional<format::Word> trailing;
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
