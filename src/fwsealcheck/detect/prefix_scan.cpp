// SPDX-License-Identifier: MIT
#include "fwsealcheck/detect/prefix_scan.hpp"

#include <algorithm>
#include <array>

#include "checksum/kernels/kernels.hpp"
#include "format/layout.hpp"
#include "format/words.hpp"
#include "fwsealcheck/detect/candidates.hpp"

namespace fwsealcode::checker {
namespace {

// The file offset where the last block starts, for an image of `image`
// bytes in blocks of `block` bytes (as blocksImage gives them).
std::uint64_t lastBlockStart(std::uint64_t block, std::uint64_t image) {
    const format::BlockLayout layout{static_cast<std::uint32_t>(block), image};
    return layout.blockStart(layout.blockCount() - 1);
}

}  // namespace

void PrefixScan::feed(std::span<const std::uint8_t> bytes,
                      const std::function<void(const Candidate&)>& found) {
    // The offsets left in the tail, whose words end in the first bytes here.
    if (tailSize_ > 0 || bytes.size() < kWordSize) {
        std::array<std::uint8_t, 6> joined{};
        std::copy_n(tail_.begin(), tailSize_, joined.begin());
        const std::size_t take = std::min<std::size_t>(bytes.size(), 3);
        std::copy_n(bytes.begin(), take, joined.begin() + static_cast<std::ptrdiff_t>(tailSize_));
        const std::size_t n = tailSize_ + take;
        scan(joined.data(), n, found);
        if (bytes.size() <= 3) {
            tailSize_ = std::min<std::size_t>(n, 3);
            std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(n - tailSize_), tailSize_,
                        tail_.begin());
            return;
        }
    }
    scan(bytes.data(), bytes.size(), found);
    tailSize_ = 3;
    std::copy_n(bytes.end() - (kWordSize - 1), kWordSize - 1, tail_.begin());
}

void PrefixScan::scan(const std::uint8_t* data, std::size_t count,
                      const std::function<void(const Candidate&)>& found) {
    if (count < kWordSize) {
        return;
    }
    namespace kernels = checksum::kernels;
    const auto byIndex = [](const kernels::ScanHit& a, const kernels::ScanHit& b) {
        return a.index < b.index;
    };
    const std::size_t offsets = count - (kWordSize - 1);  // those whose words lie in `data`
    if (fileLength_ >= kWordSize && next_ <= fileLength_ - kWordSize &&
        fileLength_ - kWordSize < next_ + offsets) {
        const std::uint8_t* word = data + (fileLength_ - kWordSize - next_);
        trailing_ = format::decodeWord(word, format::ByteOrder::Little);
    }
    std::size_t done = 0;
    if (zeros_.open) {
        // The offsets whose words lie among the leading zero bytes need no
        // look at each: their checksums are known.
        const std::size_t nonZero = firstNonZero({data, count});
        const std::size_t among =
            nonZero >= kWordSize - 1 ? std::min(offsets, nonZero - (kWordSize - 1)) : 0;
        if (nonZero < count) {
            zeros_ = ZeroRun{false, next_ + nonZero};
        }
        amongZeros(data, among, found);
        done = among;
    }
    // A stretch at a time: in bytes where every offset is a hit the hits of
    // a whole piece would take more memory than all the rest of a search.
    // Room for a stretch's hits at most, made once: grown step by step the
    // list would hold its old and its new storage at once.
    hits_.reserve(kScanStretch);
    while (done < offsets) {
        const std::size_t stretch = std::min(offsets - done, kScanStretch);
        hits_.clear();
        const kernels::ScanState end = kernels::selectedScanKernel().run(
            data + done, stretch, kernels::ScanState{sum_, crc_}, kernels::selectedCrcKernel().run,
            kernels::selectedSumKernel().run, hits_);
        // The kernels give a stretch's hits lane by lane, or all lanes' at
        // each offset; the candidates go out in order of offset.
        if (!std::is_sorted(hits_.begin(), hits_.end(), byIndex)) {
            std::sort(hits_.begin(), hits_.end(), byIndex);
        }
        for (const kernels::ScanHit& hit : hits_) {
            at(Hit{next_ + hit.index, hit.word, hit.sum, hit.crc}, found);
        }
        next_ += stretch;
        sum_ = end.sum;
        crc_ = end.reg;
        done += stretch;
    }
}

void PrefixScan::amongZeros(const std::uint8_t* data, std::size_t count,
                            const std::function<void(const Candidate&)>& found) {
    if (count == 0) {
        return;
    }
    // Every sum32 word here holds; a CRC-32 word only where the zero bytes
    // before it are a multiple of kZeroCrcPeriod long.
    const Holds crcOnly{{{false, false}, {true, true}}};
    for (std::uint64_t at = (next_ + kZeroCrcPeriod - 1) / kZeroCrcPeriod * kZeroCrcPeriod;
         at < next_ + count; at += kZeroCrcPeriod) {
        layoutsAt(fileLength_, at, crcOnly, {sum_, 0}, found);
    }
    crc_ = checksum::kernels::selectedCrcKernel().run(crc_, {data, count});
    next_ += count;
}

void PrefixScan::at(const Hit& hit, const std::function<void(const Candidate&)>& found) {
    const std::uint32_t word = hit.word;
    const std::array<std::uint32_t, 2> sums = {hit.sum, hit.crc};
    Holds holds{};
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        holds[k] = {sums[k] == word, sums[k] == byteSwapped(word)};
    }
    layoutsAt(fileLength_, hit.offset, holds, sums, found);
    if (zeros_.open) {
        return;
    }
    for (const bool big : {false, true}) {
        if (!holds[0][big ? 1 : 0]) {
            continue;
        }
        behindZeros(hit.offset, big, found);
        if (fileLength_ >= kShortestBlocked && hit.offset == fileLength_ - 2 * kWordSize) {
            lastBlockSum_[big ? 1 : 0] = hit.sum;
        }
    }
}

void PrefixScan::behindZeros(std::uint64_t offset, bool big,
                             const std::function<void(const Candidate&)>& found) const {
    // Blocks of B bytes and their words take B + 4 bytes each: the first
    // word behind Z zero bytes ends (j + 1)(B + 4) bytes in, j = Z / (B + 4)
    // the blocks among them. So B + 4 divides the offset behind the word,
    // offset + 4, which lies within Z + B + 4 and past Z.
    const std::uint64_t zeros = zeros_.end;
    const std::uint64_t behind = offset + kWordSize;
    if (zeros < 5 || behind <= zeros || behind > 2 * zeros) {
        return;
    }
    const auto blocks = [&](std::uint64_t period) {
        if (period < 5 || period > zeros || zeros / period != behind / period - 1) {
            return;
        }
        const std::uint64_t block = period - kWordSize;
        const std::optional<std::uint64_t> image = blocksImage(block, fileLength_);
        // The last block's word is the word at L - 8, where the last block
        // starts among the zeros: left to the search (LeftCandidates).
        if (!image || lastBlockStart(block, *image) <= zeros) {
            return;
        }
        const auto size = static_cast<std::uint32_t>(block);
        found(Candidate{Layout{checksum::Kind::Sum32, orderOf(big), size}, size,
                        FirstWord{block, 0}});
    };
    for (std::uint64_t d = 1; d * d <= behind; ++d) {
        if (behind % d == 0) {
            blocks(d);
            if (d * d != behind) {
                blocks(behind / d);
            }
        }
    }
}

LeftCandidates PrefixScan::left() const {
    LeftCandidates left{zeros_.open, zeros_.end, {}};
    for (const bool big : {false, true}) {
        const std::optional<std::uint32_t>& sum = lastBlockSum_[big ? 1 : 0];
        left.lastBlock[big ? 1 : 0] = !zeros_.open && sum && trailing_ &&
                                      *sum == (big ? byteSwapped(*trailing_) : *trailing_);
    }
    return left;
}

void leftCandidates(std::uint64_t fileLength, const LeftCandidates& left,
                    const std::function<bool(const Candidate&)>& take) {
    bool more = true;
    if (left.zeroFile) {
        const Holds sum32{{{true, true}, {false, false}}};
        for (std::uint64_t offset = 0; more && offset + kWordSize <= fileLength; ++offset) {
            layoutsAt(fileLength, offset, sum32, {0, 0},
                      [&](const Candidate& c) { more = more && take(c); });
        }
        return;
    }
    const std::uint64_t length = fileLength;
    const std::uint64_t zeros = left.zeros;
    // Every one of them needs its last block's word and the trailing word to
    // hold in its byte order: with neither order holding there is none, and
    // the block sizes are not tried one by one (2^31 of them behind a few
    // GiB of zero bytes, for nothing).
    if (length < kShortestBlocked || zeros < 5 || (!left.lastBlock[0] && !left.lastBlock[1])) {
        return;
    }
    // The last block of B bytes at most ends at L - 8, so it starts among
    // the zeros only for B of L - 8 - Z or more.
    const std::uint64_t lowest =
        length - 2 * kWordSize > zeros ? length - 2 * kWordSize - zeros : 1;
    const std::uint64_t highest = std::min<std::uint64_t>(zeros - kWordSize, kBlockMax);
    for (std::uint64_t block = lowest; more && block <= highest; ++block) {
        const std::optional<std::uint64_t> image = blocksImage(block, length);
        if (!image || lastBlockStart(block, *image) > zeros) {
            continue;
        }
        const auto size = static_cast<std::uint32_t>(block);
        for (const bool big : {false, true}) {
            if (more && left.lastBlock[big ? 1 : 0]) {
                more = take(Candidate{Layout{checksum::Kind::Sum32, orderOf(big), size}, size,
                                      FirstWord{block, 0}});
            }
        }
    }
}

}  // namespace fwsealcode::checker
