// SPDX-License-Identifier: MIT
#include "checker/detect.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "builder/aligned_buffer.hpp"
#include "checker/side_by_side.hpp"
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
    const auto byIndex = [](const kernels::ScanHit& a, const kernels::ScanHit& b) {
        return a.index < b.index;
    };
    // A stretch at a time: in bytes where every offset is a hit (zero
    // bytes) the hits of a whole piece would take more memory than all the
    // rest of a search.
    // Room for a stretch's hits at most, made once: grown step by step the
    // list would hold its old and its new storage at once.
    hits_.reserve(kScanStretch);
    for (std::size_t done = 0; done + 3 < count;) {
        const std::size_t offsets = std::min(count - 3 - done, kScanStretch);
        hits_.clear();
        const kernels::ScanState end = kernels::selectedScanKernel().run(
            data + done, offsets, kernels::ScanState{sum_, crc_}, kernels::selectedCrcKernel().run,
            kernels::selectedSumKernel().run, hits_);
        // The kernels give a stretch's hits lane by lane, or all lanes' at
        // each offset; the candidates go out in order of offset.
        if (!std::is_sorted(hits_.begin(), hits_.end(), byIndex)) {
            std::sort(hits_.begin(), hits_.end(), byIndex);
        }
        for (const kernels::ScanHit& hit : hits_) {
            at(Hit{next_ + hit.index, hit.word, hit.sum, hit.crc}, found);
        }
        next_ += offsets;
        sum_ = end.sum;
        crc_ = end.reg;
        done += offsets;
    }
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
          bigEndian_(c.layout.bigEndian) {}

    Candidate candidate() const {
        return Candidate{
            Layout{crc32_ ? checksum::Kind::Crc32 : checksum::Kind::Sum32, bigEndian_, blockSize_},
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

std::uint64_t mostCandidates(std::uint64_t length) {
    return std::max<std::uint64_t>(kFastChecks, length == 0 ? 0 : kDetectWork / length);
}

// Room for every candidate a file may keep, made at once: grown step by
// step, the list would at its last step hold its old and its new storage
// together. At most four candidates (two kinds, two byte orders) end at an
// offset.
void reserveCandidates(std::vector<Tracked>& candidates, std::uint64_t length) {
    candidates.reserve(static_cast<std::size_t>(std::min(mostCandidates(length), 4 * length)));
}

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

  private:
    const std::uint64_t most_;
    std::atomic<std::uint64_t> found_{0};
};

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

// The candidates still waiting through the library, then the verified
// ones in order of offset, their ranges merged, to `found`.
DetectResult conclude(platform::System& system, const std::string& path, std::uint64_t length,
                      std::span<std::uint8_t> buffer, std::vector<Tracked>& candidates,
                      const std::function<void(const Detection&)>& found) {
    DetectResult result;
    if (auto failure = checkWaiting(system, path, length, buffer, candidates)) {
        result.failure = failure;
        return result;
    }
    RangeMerger merger([&](const Detection& d) {
        ++result.count;
        found(d);
    });
    for (const Tracked& t : candidates) {
        if (t.state == State::Verified) {
            const Candidate c = t.candidate();
            merger.add(Detection{c.layout.kind, c.layout.bigEndian, c.layout.blockSize, c.blockTo});
        }
    }
    merger.finish();
    return result;
}

// readRange from `from` on, `file` moved there first.
template <typename Take>
bool readRangeFrom(platform::System& system, platform::FileId file, const std::string& path,
                   std::span<std::uint8_t> buffer, std::uint64_t from, std::uint64_t to, Take take,
                   std::optional<IoFailure>& failure) {
    if (const platform::ErrorCode error = system.seekTo(file, from); error != 0) {
        failure = IoFailure{"read", path, error, {}};
        return false;
    }
    return readRange(system, file, path, buffer, from, to, take, failure);
}

// --detect over a large file in parts side by side, each through a handle
// of its own (as a check reads a large file, see kPartsFrom). The first pass
// needs the sums and registers of everything before each part, so it takes
// two readings, both in parts: one with the fast kernels gives each part's
// own sum and register, joined into every part's starting point; then each
// part is scanned from there (with the three bytes after it, where its last
// words end). The first part starts from nothing: its scan runs from the
// start beside both, and all parts count their candidates against the one
// bound that one reading has. Each candidate is then checked by the fast pass over the
// whole file, itself in parts; a spurious one ends at the first word of
// each part. None when a part's handle cannot be set up: then the file is
// searched in one reading.
std::optional<DetectResult> detectInParts(platform::System& system, const std::string& path,
                                          platform::FileId file, std::uint64_t length,
                                          std::span<std::uint8_t> buffer, std::size_t parts,
                                          const std::function<void(const Detection&)>& found) {
    std::vector<std::uint64_t> at{0};
    for (std::size_t k = 1; k < parts; ++k) {
        const std::uint64_t start = length / parts * k / kBufferSize * kBufferSize;
        if (start > at.back() && start + 4 < length) {
            at.push_back(start);
        }
    }
    const std::size_t count = at.size();
    if (count < 2) {
        return std::nullopt;
    }
    at.push_back(kToTheEnd);
    struct Part {
        std::optional<platform::OpenFile> file;
        std::optional<builder::AlignedBuffer> buffer;
        std::uint32_t sum = 0;  // of the part's own bytes, and the register from zero
        std::uint32_t reg = 0;
        std::optional<IoFailure> failure;  // of this part's handle
        std::vector<Candidate> found;      // by this part's scan
    };
    std::vector<Part> part(count);
    for (std::size_t k = 1; k < count; ++k) {
        const platform::OpenResult opened = system.openForReading(path);
        if (opened.error != 0) {
            return std::nullopt;
        }
        part[k].file.emplace(system, opened.file);
        // The same file as the first part's: the name still names both.
        if (!system.namesOpenFile(opened.file, path) || !system.namesOpenFile(file, path)) {
            return std::nullopt;
        }
        system.adviseSequential(opened.file);
        try {
            part[k].buffer.emplace(buffer.size());
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }
    const auto handle = [&](std::size_t k) { return k == 0 ? file : part[k].file->id(); };
    const auto bytes = [&](std::size_t k) { return k == 0 ? buffer : part[k].buffer->bytes(); };
    DetectResult result;
    const auto firstFailure = [&]() -> std::optional<IoFailure> {
        for (const Part& p : part) {
            if (p.failure) {
                return p.failure;
            }
        }
        return std::nullopt;
    };
    const auto changed = [&](std::size_t k) {
        if (!part[k].failure) {
            part[k].failure = IoFailure{"read", path, 0, "the file changed while it was read"};
        }
    };

    // Every part's candidates count against one bound: a file with too many
    // is refused once any part has passed it, and the other readings end at
    // their next piece.
    CandidateBound bound(length);
    // The scan of part k from `from` to `to`: the part runs to the three
    // bytes after it, the last to the file's length (a shorter file has
    // changed, like any part's).
    const auto partEnd = [&](std::size_t k) {
        return k + 1 < count ? std::min(at[k + 1] + 3, length) : length;
    };
    const auto scanPart = [&](std::size_t k, PrefixScan& scan, std::uint64_t from,
                              std::uint64_t to) {
        Part& p = part[k];
        const bool complete = readRangeFrom(
            system, handle(k), path, bytes(k), from, to,
            [&](std::span<const std::uint8_t> piece) {
                scan.feed(piece, [&](const Candidate& c) {
                    if (bound.admit()) {
                        p.found.push_back(c);
                    }
                });
                return !bound.passed();
            },
            p.failure);
        if (!complete) {
            changed(k);
        }
    };
    // Part j's own sum and register (from zero), through the handle of part
    // j + 1, which scans its own part next.
    const checksum::kernels::CrcFunction crc = checksum::kernels::selectedCrcKernel().run;
    const checksum::kernels::SumFunction sum = checksum::kernels::selectedSumKernel().run;
    const auto sumPart = [&](std::size_t j) {
        Part& p = part[j];
        if (!readRangeFrom(
                system, handle(j + 1), path, bytes(j + 1), at[j], at[j + 1],
                [&](std::span<const std::uint8_t> piece) {
                    p.sum = sum(p.sum, piece);
                    p.reg = crc(p.reg, piece);
                    return !bound.passed();
                },
                part[j + 1].failure)) {
            changed(j + 1);
        }
    };
    // The first part's scan needs nothing before it. Its first piece is
    // scanned before anything else, so that a file whose first offsets pass
    // the bound (zero bytes) is refused after that one piece, as in one
    // reading; the rest of it then runs from there beside the sums of the
    // parts but the last and the scans of the later parts, which end at
    // their next piece once any scan has passed the bound. As many threads
    // as parts.
    PrefixScan firstScan(length);
    const std::uint64_t firstPiece = std::min<std::uint64_t>(buffer.size(), partEnd(0));
    scanPart(0, firstScan, 0, firstPiece);
    if (bound.passed()) {
        result.tooMany = true;
        return result;
    }
    if ((result.failure = part[0].failure)) {
        return result;
    }
    runSideBySide(2, [&](std::size_t job) {
        if (job == 0) {
            scanPart(0, firstScan, firstPiece, partEnd(0));
            return;
        }
        runSideBySide(count - 1, sumPart);
        if (bound.passed() ||
            std::any_of(part.begin() + 1, part.end(), [](const Part& p) { return p.failure; })) {
            return;
        }
        // Where each later part starts: the sums add; the register so far
        // goes through the part's bytes as zeros, and the part's own joins it.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> starts{{0U, 0xFFFFFFFFU}};
        for (std::size_t k = 0; k + 1 < count; ++k) {
            const auto [s, r] = starts.back();
            starts.emplace_back(s + part[k].sum,
                                checksum::CrcShift(at[k + 1] - at[k]).join(r, part[k].reg));
        }
        runSideBySide(count - 1, [&](std::size_t j) {
            const std::size_t k = j + 1;
            PrefixScan scan(length, at[k], starts[k].first, starts[k].second);
            scanPart(k, scan, at[k], partEnd(k));
        });
    });
    // Refused once past the bound, whatever a reading that went on beside
    // met after it: the conclusion of one reading, which stops there.
    if (bound.passed()) {
        result.tooMany = true;
        return result;
    }
    if ((result.failure = firstFailure())) {
        return result;
    }
    std::vector<Tracked> candidates;
    for (const Part& p : part) {
        for (const Candidate& c : p.found) {
            candidates.emplace_back(c);
        }
    }
    // A few candidates (the usual case) go through the fast pass; more, to
    // the library's batches. A candidate of blocks short beside the parts is
    // checked over the whole file in parts: one that is spurious ends at the
    // first word of each part. One of long blocks (or of the image whole)
    // would have its parts meet their first words only far in; those run
    // together from behind their first words, as in one reading, which for
    // the ones found near the end costs nearly nothing.
    if (candidates.size() <= kFastChecks) {
        struct Late {
            std::size_t index;
            FastPass pass;
        };
        std::vector<Late> late;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            Tracked& t = candidates[i];
            const Candidate c = t.candidate();
            const Layout& layout = c.layout;
            const std::optional<std::uint64_t> imageLength = imageLengthFor(layout, length);
            if (!imageLength) {
                t.state = State::Failed;
                continue;
            }
            const std::uint64_t image = *imageLength;
            const bool shortBlocks = layout.blockSize != 0 &&
                                     (std::uint64_t{layout.blockSize} + 4) * 2 * count <= length;
            if (!shortBlocks) {
                late.push_back(Late{i, FastPass(layout, image, length, c.first)});
                t.state = State::Checking;
                continue;
            }
            if (const platform::ErrorCode error = system.seekTo(file, 0); error != 0) {
                result.failure = IoFailure{"read", path, error, {}};
                return result;
            }
            const FastVerdict quick =
                fastVerify(system, path, file, layout, image, length, buffer, parts);
            if (quick.failure) {
                result.failure = quick.failure;
                return result;
            }
            t.state = quick.good ? State::Verified : State::Failed;
        }
        if (!late.empty()) {
            // In order of offset: the first begins the reading.
            std::uint64_t pieceAt = candidates[late.front().index].firstOffset() + 4;
            std::optional<IoFailure> failure;
            readRangeFrom(
                system, file, path, buffer, pieceAt, kToTheEnd,
                [&](std::span<const std::uint8_t> piece) {
                    for (Late& one : late) {
                        const std::uint64_t behind = candidates[one.index].firstOffset() + 4;
                        if (behind < pieceAt + piece.size()) {
                            const auto skip =
                                static_cast<std::size_t>(behind > pieceAt ? behind - pieceAt : 0);
                            (void)one.pass.feed(piece.subspan(skip));
                        }
                    }
                    pieceAt += piece.size();
                    // Until every check has ended: at a word that differs, or
                    // with its trailing word.
                    return std::ranges::any_of(
                        late, [](const Late& one) { return one.pass.wantsMore(); });
                },
                failure);
            // A reading that ended early has not seen the file's end: bytes
            // past the length it had at the start (the file grew) fail the
            // checks that took their trailing words, as in one reading.
            if (!failure && pieceAt <= length) {
                std::array<std::uint8_t, 1> past{};
                if (const platform::ErrorCode error = system.seekTo(file, length); error != 0) {
                    failure = IoFailure{"read", path, error, {}};
                } else {
                    const platform::ReadResult got = system.read(file, past);
                    if (got.status == platform::ReadStatus::Failed) {
                        failure = IoFailure{"read", path, got.error, {}};
                    }
                    for (Late& one : late) {
                        (void)one.pass.feed(std::span<const std::uint8_t>(past).first(got.count));
                    }
                }
            }
            if (failure) {
                result.failure = failure;
                return result;
            }
            for (const Late& one : late) {
                candidates[one.index].state = one.pass.good() ? State::Verified : State::Failed;
            }
        }
    }
    return conclude(system, path, length, buffer, candidates, found);
}
}  // namespace

DetectResult detectFile(platform::System& system, const std::string& path,
                        std::span<std::uint8_t> buffer,
                        const std::function<void(const Detection&)>& found, std::size_t parts) {
    DetectResult result;
    const FileToCheck opened = openToCheck(system, path);
    if (opened.failure) {
        result.failure = opened.failure;
        return result;
    }
    const platform::OpenFile& file = *opened.file;
    // Only a regular file has a length that fixes its layouts before it is
    // read, and an end where the reading stops: a device or a FIFO reports
    // a length of 0 and may give bytes for ever (/dev/zero, /dev/urandom),
    // which the search would take in as long as they came.
    const platform::FileTypeResult type = system.typeOf(file.id());
    if (type.error != 0 || type.type != platform::FileType::Regular) {
        result.failure = type.error != 0 ? IoFailure{"open", path, type.error, {}}
                                         : IoFailure{"open", path, 0, "not a regular file"};
        return result;
    }
    const std::uint64_t length = opened.length;
    system.adviseSequential(file.id());

    if (parts > 1 && length >= kPartsFrom) {
        if (std::optional<DetectResult> inParts = detectInParts(
                system, path, file.id(), length, buffer, std::min(parts, kMostParts), found)) {
            return *inParts;
        }
    }
    // Every candidate is kept until the reading ends, so that a file with
    // too many is refused before any line for it is printed.
    struct Running {
        std::size_t index;  // into candidates
        FastPass pass;
    };
    CandidateBound bound(length);
    std::vector<Tracked> candidates;
    reserveCandidates(candidates, length);
    std::vector<Running> running;
    PrefixScan scan(length);
    const auto candidate = [&](const Candidate& c) {
        if (bound.admit()) {
            candidates.emplace_back(c);
        }
    };
    std::uint64_t pieceAt = 0;  // the file offset of the piece
    for (;;) {
        const platform::ReadResult got = system.read(file.id(), buffer);
        const std::span<const std::uint8_t> piece = buffer.first(got.count);
        const std::size_t firstFresh = candidates.size();
        scan.feed(piece, candidate);
        if (bound.passed()) {
            result.tooMany = true;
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
            const Candidate c = t.candidate();
            const std::optional<std::uint64_t> image = imageLengthFor(c.layout, length);
            if (!image) {
                t.state = State::Failed;
                continue;
            }
            FastPass pass(c.layout, *image, length, c.first);
            const std::uint64_t behind = c.first.offset + 4 - pieceAt;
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
    // Those found while every fast pass was busy go to the library.
    return conclude(system, path, length, buffer, candidates, found);
}

}  // namespace fwsealcode::checker
