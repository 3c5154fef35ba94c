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
// the block sizes for which L is a possible file length are kept. Each
// candidate is then checked whole by the library, a bounded batch of them
// at a time in one more pass, so that memory stays bounded even for a file
// where nearly every offset passes (all zero bytes, under sum32).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checker/check.hpp"
#include "checksum/checksum.hpp"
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
};

// The first pass, over the file's bytes in order, in pieces of any size.
class PrefixScan {
  public:
    explicit PrefixScan(std::uint64_t fileLength) : fileLength_(fileLength) {}

    // Takes the next bytes; gives every candidate whose first word ends in
    // them to `found`, in order of offset.
    void feed(std::span<const std::uint8_t> bytes,
              const std::function<void(const Candidate&)>& found);

  private:
    // The four bytes at `offset` (as a little-endian value) against the
    // checksums of the bytes before it.
    void at(std::uint64_t offset, std::uint32_t word,
            const std::function<void(const Candidate&)>& found) const;

    std::uint64_t fileLength_;
    std::uint64_t seen_ = 0;           // bytes fed so far
    std::uint32_t window_ = 0;         // the last four of them, the latest on top
    std::uint32_t sum_ = 0;            // over the bytes before the window
    std::uint32_t crc_ = 0xFFFFFFFFU;  // likewise; the register, before the final inversion
};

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

// The sealing tool's options for a detection: "-t crc32 -e big -s 1024";
// a range "-s 5000..2147483647".
std::string optionsText(const Detection& detection);

// Runs the passes over `path`; each detection goes to `found` as soon as it
// is known (ranges merged). Gives the count of detections, or the failure.
struct DetectResult {
    std::uint64_t count = 0;
    std::optional<IoFailure> failure;
};
DetectResult detectFile(platform::System& system, const std::string& path,
                        std::span<std::uint8_t> buffer,
                        const std::function<void(const Detection&)>& found);

// The report of a file that verifies under no options, after "FILE: BAD ".
inline constexpr std::string_view kNothingVerifies = "no kind, byte order and block size verify it";

// The most candidates checked in one pass.
inline constexpr std::size_t kCandidateBatch = 1024;

}  // namespace fwsealcode::checker
