// SPDX-License-Identifier: MIT
#include "fwsealcheck/detect/candidates.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include "fwseal_verify.h"

namespace fwsealcode::checker {
namespace {

// One batch of candidates, checked whole by the library in one pass: whether
// each verifies, by candidate.
std::optional<IoFailure> checkBatch(platform::System& system, const std::string& path,
                                    std::uint64_t length, std::span<std::uint8_t> buffer,
                                    const std::vector<Candidate>& batch,
                                    std::vector<bool>& verified) {
    std::vector<LibraryCheck> live;
    live.reserve(batch.size());
    for (const Candidate& candidate : batch) {
        live.push_back(beginLibraryCheck(candidate.layout, length));
    }
    if (auto failure = libraryPass(system, path, buffer, live, ReadUntil::End)) {
        return failure;
    }
    verified.assign(batch.size(), false);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        verified[i] = fwsv_finish(&live[i].verifier) == FWSV_OK;
    }
    return std::nullopt;
}

// The candidates still waiting, through the library a batch at a time.
std::optional<IoFailure> checkWaiting(platform::System& system, const std::string& path,
                                      std::uint64_t length, std::span<std::uint8_t> buffer,
                                      std::vector<Tracked>& candidates) {
    std::vector<Candidate> batch;
    std::vector<std::size_t> batchIndex;
    std::vector<bool> verified;
    for (std::size_t i = 0; i < candidates.size();) {
        batch.clear();
        batchIndex.clear();
        for (; i < candidates.size() && batch.size() < kCandidateBatch; ++i) {
            if (candidates[i].state == State::Waiting) {
                batch.push_back(candidates[i].candidate());
                batchIndex.push_back(i);
            }
        }
        if (batch.empty()) {
            continue;
        }
        if (auto failure = checkBatch(system, path, length, buffer, batch, verified)) {
            return failure;
        }
        for (std::size_t k = 0; k < batch.size(); ++k) {
            candidates[batchIndex[k]].state = verified[k] ? State::Verified : State::Failed;
        }
    }
    return std::nullopt;
}

}  // namespace

std::size_t firstNonZero(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    // 32 bytes at a time, the common case of a long run of zeros.
    for (; at + 32 <= bytes.size(); at += 32) {
        std::array<std::uint64_t, 4> words{};
        std::memcpy(words.data(), bytes.data() + at, 32);
        if ((words[0] | words[1] | words[2] | words[3]) != 0) {
            break;
        }
    }
    for (; at < bytes.size(); ++at) {
        if (bytes[at] != 0) {
            return at;
        }
    }
    return bytes.size();
}

std::optional<std::uint64_t> blocksImage(std::uint64_t block, std::uint64_t length) {
    if (length < kShortestBlocked || block < 1 || block >= length - 2 * kWordSize ||
        block > kBlockMax) {
        return std::nullopt;
    }
    fwsv_length image = 0;
    if (fwsv_image_length(static_cast<std::uint32_t>(block), length, &image) != FWSV_OK ||
        image <= block) {
        return std::nullopt;
    }
    return image;
}

void layoutsAt(std::uint64_t length, std::uint64_t offset, const Holds& holds,
               const std::array<std::uint32_t, 2>& sums,
               const std::function<void(const Candidate&)>& found) {
    // Offsets past L - 4 have no word after them.
    if (offset + kWordSize > length) {
        return;
    }
    // The block sizes a first word at `offset` stands for, besides the image
    // whole (offset L - 4): 0 to 0 when none.
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    if (length == kWordSize) {
        from = 1;  // no image: every block size gives the same four bytes
        to = kBlockMax;
    } else if (length >= kShortestBlocked && offset == length - 2 * kWordSize) {
        // One block holding the whole image: every size from its length on.
        if (offset <= kBlockMax) {
            from = static_cast<std::uint32_t>(offset);
            to = kBlockMax;
        }
    } else if (blocksImage(offset, length)) {
        // Two blocks or more: the length must be one that blocks of this
        // size give, with an image longer than one block.
        from = to = static_cast<std::uint32_t>(offset);
    }
    const bool whole = offset + kWordSize == length;
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        for (const bool big : {false, true}) {
            if (!holds[k][big ? 1 : 0]) {
                continue;
            }
            const FirstWord first{offset, sums[k]};
            if (whole) {
                found(Candidate{Layout{kKinds[k], orderOf(big), 0}, 0, first});
            }
            if (from != 0) {
                found(Candidate{Layout{kKinds[k], orderOf(big), from}, to, first});
            }
        }
    }
}

std::optional<format::Word> trailingBytes(std::optional<std::uint32_t> word) {
    if (!word) {
        return std::nullopt;
    }
    return format::encodeWord(*word, format::ByteOrder::Little);
}

std::uint64_t mostCandidates(std::uint64_t length) {
    return std::max<std::uint64_t>(kFastChecks, length == 0 ? 0 : kDetectWork / length);
}

void reserveCandidates(std::vector<Tracked>& candidates, std::uint64_t length) {
    candidates.reserve(static_cast<std::size_t>(std::min(mostCandidates(length), 4 * length)));
}

DetectResult conclude(platform::System& system, const std::string& path, std::uint64_t length,
                      std::span<std::uint8_t> buffer, std::vector<Tracked>& candidates,
                      const std::function<void(const Detection&)>& found) {
    DetectResult result;
    if (auto failure = checkWaiting(system, path, length, buffer, candidates)) {
        result.failure = failure;
        return result;
    }
    // In the order a scan finds candidates, by offset and then by kind,
    // order and the image whole first (no two alike): the sum32 candidates
    // of a file's leading zero bytes come behind the word that let them
    // count. Sorted in place, so that a search keeps no second list.
    const auto key = [](const Tracked& t) {
        const Candidate c = t.candidate();
        return std::tuple(c.first.offset, c.layout.kind == checksum::Kind::Crc32,
                          c.layout.byteOrder == format::ByteOrder::Big, c.layout.blockSize != 0);
    };
    std::sort(candidates.begin(), candidates.end(),
              [&](const Tracked& a, const Tracked& b) { return key(a) < key(b); });
    RangeMerger merger(found);
    for (const Tracked& t : candidates) {
        if (t.state == State::Verified) {
            const Candidate c = t.candidate();
            merger.add(Detection{c.layout.kind, c.layout.byteOrder, c.layout.blockSize, c.blockTo});
        }
    }
    merger.finish();
    return result;
}

}  // namespace fwsealcode::checker
