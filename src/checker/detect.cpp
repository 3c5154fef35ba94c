// SPDX-License-Identifier: MIT
#include "checker/detect.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "checksum/kernels/kernels.hpp"
#include "fwseal_verify.h"
#include "platform/open_file.hpp"

namespace fwsealcode::checker {
namespace {

std::uint32_t byteSwapped(std::uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xFF00U) | ((w << 8) & 0xFF0000U) | (w << 24);
}

constexpr std::array<checksum::Kind, 2> kKinds{checksum::Kind::Sum32, checksum::Kind::Crc32};

}  // namespace

void PrefixScan::feed(std::span<const std::uint8_t> bytes,
                      const std::function<void(const Candidate&)>& found) {
    // The offsets left in the tail, whose words end in the first bytes here.
    if (tailSize_ > 0 || bytes.size() < 4) {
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
    std::copy_n(bytes.end() - 3, 3, tail_.begin());
}

void PrefixScan::scan(const std::uint8_t* data, std::size_t count,
                      const std::function<void(const Candidate&)>& found) {
    if (count < 4) {
        return;
    }
    namespace kernels = checksum::kernels;
    const std::size_t offsets = count - 3;
    hits_.clear();
    const kernels::ScanState end = kernels::selectedScanKernel().run(
        data, offsets, kernels::ScanState{sum_, crc_}, kernels::selectedCrcKernel().run,
        kernels::selectedSumKernel().run, hits_);
    // The kernels give a piece's hits stretch by stretch, or all stretches'
    // at each offset; the candidates go out in order of offset.
    const auto byIndex = [](const kernels::ScanHit& a, const kernels::ScanHit& b) {
        return a.index < b.index;
    };
    if (!std::is_sorted(hits_.begin(), hits_.end(), byIndex)) {
        std::sort(hits_.begin(), hits_.end(), byIndex);
    }
    for (const kernels::ScanHit& hit : hits_) {
        at(Hit{next_ + hit.index, hit.word, hit.sum, hit.crc}, found);
    }
    next_ += offsets;
    sum_ = end.sum;
    crc_ = end.reg;
}

void PrefixScan::at(const Hit& hit, const std::function<void(const Candidate&)>& found) const {
    const std::uint64_t length = fileLength_;
    const std::uint64_t offset = hit.offset;
    // Offsets past L - 4 have no word after them.
    if (offset + 4 > length) {
        return;
    }
    // The block sizes a first word at `offset` stands for, besides the image
    // whole (offset L - 4): 0 to 0 when none.
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    if (length == 4) {
        from = 1;  // no image: every block size gives the same four bytes
        to = kBlockMax;
    } else if (length >= 9 && offset == length - 8) {
        // One block holding the whole image: every size from its length on.
        if (offset <= kBlockMax) {
            from = static_cast<std::uint32_t>(offset);
            to = kBlockMax;
        }
    } else if (length >= 9 && offset >= 1 && offset < length - 8 && offset <= kBlockMax) {
        // Two blocks or more: the length must be one that blocks of this
        // size give, with an image longer than one block.
        fwsv_length image = 0;
        if (fwsv_image_length(static_cast<std::uint32_t>(offset), length, &image) == FWSV_OK &&
            image > offset) {
            from = to = static_cast<std::uint32_t>(offset);
        }
    }
    const bool whole = offset + 4 == length;
    const std::uint32_t word = hit.word;
    const std::uint32_t sums[2] = {hit.sum, hit.crc};
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        for (const bool big : {false, true}) {
            if (sums[k] != (big ? byteSwapped(word) : word)) {
                continue;
            }
            const FirstWord first{offset, sums[k]};
            if (whole) {
                found(Candidate{Layout{kKinds[k], big, 0}, 0, first});
            }
            if (from != 0) {
                found(Candidate{Layout{kKinds[k], big, from}, to, first});
            }
        }
    }
}

void RangeMerger::add(const Detection& detection) {
    for (Detection& pending : pending_) {
        if (pending.kind == detection.kind && pending.bigEndian == detection.bigEndian) {
            if (pending.blockFrom != 0 && detection.blockFrom != 0 &&
                pending.blockTo + 1U == detection.blockFrom) {
                pending.blockTo = detection.blockTo;
                return;
            }
            out_(std::exchange(pending, detection));
            return;
        }
    }
    pending_.push_back(detection);
}

void RangeMerger::finish() {
    for (const Detection& pending : pending_) {
        out_(pending);
    }
    pending_.clear();
}

std::string optionsText(const Detection& detection) {
    std::string text = "-t ";
    text += checksum::nameOf(detection.kind);
    text += detection.bigEndian ? " -e big -s " : " -e little -s ";
    text += std::to_string(detection.blockFrom);
    if (detection.blockTo != detection.blockFrom) {
        text += "..";
        text += std::to_string(detection.blockTo);
    }
    return text;
}

namespace {

// One batch of candidates, checked whole by the library in one pass: whether
// each verifies, by candidate.
std::optional<IoFailure> checkBatch(platform::System& system, const std::string& path,
                                    std::uint64_t length, std::span<std::uint8_t> buffer,
                                    const std::vector<Candidate>& batch,
                                    std::vector<bool>& verified) {
    struct Live {
        fwsv_verifier verifier;
        fwsv_status status;
    };
    std::vector<Live> live(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const fwsv_params params = paramsOf(batch[i].layout, length);
        live[i].status = fwsv_begin(&live[i].verifier, &params);
    }
    const platform::OpenResult opened = system.openForReading(path);
    if (opened.error != 0) {
        return IoFailure{"open", path, opened.error, {}};
    }
    platform::OpenFile file(system, opened.file);
    system.adviseSequential(file.id());
    for (;;) {
        const platform::ReadResult got = system.read(file.id(), buffer);
        for (Live& one : live) {
            std::size_t used = 0;
            while (used < got.count && one.status < FWSV_ERR_PARAM) {
                std::size_t taken = 0;
                one.status =
                    fwsv_feed(&one.verifier, buffer.data() + used, got.count - used, &taken);
                used += taken;
            }
        }
        if (got.status == platform::ReadStatus::Failed) {
            return IoFailure{"read", path, got.error, {}};
        }
        if (got.status == platform::ReadStatus::EndOfFile) {
            break;
        }
    }
    verified.assign(batch.size(), false);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        verified[i] = fwsv_finish(&live[i].verifier) == FWSV_OK;
    }
    return std::nullopt;
}

}  // namespace

DetectResult detectFile(platform::System& system, const std::string& path,
                        std::span<std::uint8_t> buffer,
                        const std::function<void(const Detection&)>& found) {
    DetectResult result;
    const FileToCheck opened = openToCheck(system, path);
    if (opened.failure) {
        result.failure = opened.failure;
        return result;
    }
    const platform::OpenFile& file = *opened.file;
    const std::uint64_t length = opened.length;
    system.adviseSequential(file.id());

    // Every candidate is kept until the reading ends, so that a file with
    // too many is refused before any line for it is printed.
    enum class State { Checking, Verified, Failed, Waiting };
    struct Tracked {
        Candidate candidate;
        State state;
    };
    struct Running {
        std::size_t index;  // into candidates
        FastPass pass;
    };
    const std::uint64_t most =
        std::max<std::uint64_t>(kFastChecks, length == 0 ? 0 : kDetectWork / length);
    std::vector<Tracked> candidates;
    std::vector<Running> running;
    PrefixScan scan(length);
    const auto candidate = [&](const Candidate& c) {
        if (candidates.size() < most) {
            candidates.push_back(Tracked{c, State::Waiting});
        } else {
            result.tooMany = true;
        }
    };
    std::uint64_t pieceAt = 0;  // the file offset of the piece
    for (;;) {
        const platform::ReadResult got = system.read(file.id(), buffer);
        const std::span<const std::uint8_t> piece = buffer.first(got.count);
        const std::size_t firstFresh = candidates.size();
        scan.feed(piece, candidate);
        if (result.tooMany) {
            return result;
        }
        // The passes under way take the whole piece; those of the
        // candidates found in it begin behind their first words, which end
        // in it.
        std::erase_if(running, [&](Running& r) {
            if (r.pass.feed(piece)) {
                return false;
            }
            candidates[r.index].state = State::Failed;
            return true;
        });
        for (std::size_t i = firstFresh; i < candidates.size() && running.size() < kFastChecks;
             ++i) {
            Tracked& t = candidates[i];
            fwsv_verifier verifier;
            const fwsv_params params = paramsOf(t.candidate.layout, length);
            if (fwsv_begin(&verifier, &params) != FWSV_OK) {
                t.state = State::Failed;
                continue;
            }
            FastPass pass(t.candidate.layout, fwsv_image_length_of(&verifier), length,
                          t.candidate.first);
            const std::uint64_t behind = t.candidate.first.offset + 4 - pieceAt;
            if (pass.feed(piece.subspan(std::min<std::uint64_t>(piece.size(), behind)))) {
                t.state = State::Checking;
                running.push_back(Running{i, std::move(pass)});
            } else {
                t.state = State::Failed;
            }
        }
        pieceAt += got.count;
        if (got.status == platform::ReadStatus::Failed) {
            result.failure = IoFailure{"read", path, got.error, {}};
            return result;
        }
        if (got.status == platform::ReadStatus::EndOfFile) {
            break;
        }
    }
    for (const Running& r : running) {
        candidates[r.index].state = r.pass.good() ? State::Verified : State::Failed;
    }
    // Those found while every fast pass was busy: the library, a batch at
    // a time.
    std::vector<Candidate> batch;
    std::vector<std::size_t> batchIndex;
    std::vector<bool> verified;
    for (std::size_t i = 0; i < candidates.size();) {
        batch.clear();
        batchIndex.clear();
        for (; i < candidates.size() && batch.size() < kCandidateBatch; ++i) {
            if (candidates[i].state == State::Waiting) {
                batch.push_back(candidates[i].candidate);
                batchIndex.push_back(i);
            }
        }
        if (batch.empty()) {
            continue;
        }
        if (auto failure = checkBatch(system, path, length, buffer, batch, verified)) {
            result.failure = failure;
            return result;
        }
        for (std::size_t k = 0; k < batch.size(); ++k) {
            candidates[batchIndex[k]].state = verified[k] ? State::Verified : State::Failed;
        }
    }
    RangeMerger merger([&](const Detection& d) {
        ++result.count;
        found(d);
    });
    for (const Tracked& t : candidates) {
        if (t.state == State::Verified) {
            const Candidate& c = t.candidate;
            merger.add(Detection{c.layout.kind, c.layout.bigEndian, c.layout.blockSize, c.blockTo});
        }
    }
    merger.finish();
    return result;
}

}  // namespace fwsealcode::checker
