// SPDX-License-Identifier: MIT
#include "fwsealcheck/detect/detect.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>

#include "checksum/crc_shift.hpp"
#include "checksum/kernels/kernels.hpp"
#include "fwseal_verify.h"
#include "fwsealcheck/verify/reading.hpp"
#include "platform/open_file.hpp"

namespace fwsealcode::checker {
namespace {

std::uint32_t byteSwapped(std::uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xFF00U) | ((w << 8) & 0xFF0000U) | (w << 24);
}

constexpr std::array<checksum::Kind, 2> kKinds{checksum::Kind::Sum32, checksum::Kind::Crc32};

// The CRC-32 of this many zero bytes is 0, and of no fewer (but none): the
// register, from all ones, comes back to all ones after 2^32 - 1 zero
// bytes and no sooner. So among zero bytes a CRC-32 word of zero bytes
// holds at the offsets that are multiples of it.
constexpr std::uint64_t kZeroCrcPeriod = 0xFFFFFFFFU;

// The offset in `bytes` of the first byte that is not zero, or its size.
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

// The image length of blocks of `block` bytes (two or more) for a file of
// `length` bytes whose first word stands at offset `block`: none when the
// length is not one such blocks give.
std::optional<std::uint64_t> blocksImage(std::uint64_t block, std::uint64_t length) {
    if (length < 9 || block < 1 || block >= length - 8 || block > kBlockMax) {
        return std::nullopt;
    }
    fwsv_length image = 0;
    if (fwsv_image_length(static_cast<std::uint32_t>(block), length, &image) != FWSV_OK ||
        image <= block) {
        return std::nullopt;
    }
    return image;
}

// Whether a word holds a checksum, by kind (sum32, crc32) and byte order
// (little, big).
using Holds = std::array<std::array<bool, 2>, 2>;

// The candidates whose first word stands at `offset` in a file of `length`
// bytes, of the kinds and orders `holds` gives; `sums` are the sum and the
// CRC-32 of the bytes before it.
void layoutsAt(std::uint64_t length, std::uint64_t offset, const Holds& holds,
               const std::array<std::uint32_t, 2>& sums,
               const std::function<void(const Candidate&)>& found) {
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
    } else if (blocksImage(offset, length)) {
        // Two blocks or more: the length must be one that blocks of this
        // size give, with an image longer than one block.
        from = to = static_cast<std::uint32_t>(offset);
    }
    const bool whole = offset + 4 == length;
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        for (const bool big : {false, true}) {
            if (!holds[k][big ? 1 : 0]) {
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

// One batch of candidates, checked whole by the library in one pass: whether
// each verifies, by candidate.
std::optional<IoFailure> checkBatch(platform::System& system, const std::string& path,
                                    std::uint64_t length, std::span<std::uint8_t> buffer,
                                    const std::vector<Candidate>& batch,
                                    std::vector<bool>& verified) {
    std::vector<LibraryCheck> live(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const fwsv_params params = paramsOf(batch[i].layout, length);
        live[i].status = fwsv_begin(&live[i].verifier, &params);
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

// The trailing word's bytes from the little-endian value a scan keeps.
std::optional<std::array<std::uint8_t, 4>> trailingBytes(std::optional<std::uint32_t> word) {
    if (!word) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 4>{
        static_cast<std::uint8_t>(*word), static_cast<std::uint8_t>(*word >> 8),
        static_cast<std::uint8_t>(*word >> 16), static_cast<std::uint8_t>(*word >> 24)};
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
    // In the order a scan finds candidates, by offset and then by kind,
    // order and the image whole first (no two alike): the sum32 candidates
    // of a file's leading zero bytes come behind the word that let them
    // count. Sorted in place, so that a search keeps no second list.
    const auto key = [](const Tracked& t) {
        const Candidate c = t.candidate();
        return std::tuple(c.first.offset, c.layout.kind == checksum::Kind::Crc32,
                          c.layout.bigEndian, c.layout.blockSize != 0);
    };
    std::sort(candidates.begin(), candidates.end(),
              [&](const Tracked& a, const Tracked& b) { return key(a) < key(b); });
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

// The offsets where the parts of a search in `parts` parts begin, the first
// at 0, on steps of the read buffer; none when the file cannot be cut.
std::vector<std::uint64_t> searchCuts(std::uint64_t length, std::size_t parts) {
    std::vector<std::uint64_t> at{0};
    for (std::size_t k = 1; k < parts; ++k) {
        const std::uint64_t start = length / parts * k / kBufferSize * kBufferSize;
        if (start > at.back() && start + 4 < length) {
            at.push_back(start);
        }
    }
    if (at.size() < 2) {
        at.clear();
    }
    return at;
}

// The running sum and CRC-32 register (before the final inversion) of the
// bytes before `offset`, as a scan passed it. The scans leave such marks
// behind them, so that a candidate of a few long blocks is checked from the
// marks before each of its words and the few bytes from there, instead of a
// reading of its blocks: a block's sum is the difference of the sums at its
// ends, and its register from the all-ones start the register at its end
// joined with the one at its start taken over the block's length.
struct Mark {
    std::uint64_t offset;
    std::uint32_t sum;
    std::uint32_t reg;
};

// Candidates of up to this many blocks (the image whole and one block
// holding it included) are checked from the marks: a read of a mark's
// stretch at most per block.
inline constexpr std::uint64_t kFewBlocks = 64;

// The search of a large file in parts side by side, through `readers`, one
// per part (see detectInParts).
class SearchInParts {
  public:
    SearchInParts(Parts& readers, std::vector<std::uint64_t> at, std::uint64_t length)
        : readers_(readers),
          at_(std::move(at)),
          count_(at_.size()),
          length_(length),
          bound_(length),
          part_(count_),
          markEvery_(markStep(length)) {
        at_.push_back(kToTheEnd);
    }

    // The first pass in parts: the search's result when it ends there (too
    // many candidates, or a failure), else none.
    std::optional<DetectResult> firstPass();
    // The candidates the first pass found, in order of offset (and the
    // scans' marks gathered for their checks).
    std::vector<Tracked> candidates();
    // The word at L - 4 as the last part's scan met it.
    std::optional<std::uint32_t> trailingWord() const { return part_.back().trailing; }
    // The candidates the last part's scan left join `candidates`: false
    // when they pass the bound.
    bool takeLeft(std::vector<Tracked>& candidates) {
        return bound_.admitLeft(length_, part_.back().left, candidates);
    }
    // The checks of a few candidates by the fast pass, the whole file read
    // in up to `parts` parts for each.
    std::optional<IoFailure> checkFew(std::vector<Tracked>& candidates, std::size_t parts);

  private:
    struct Part {
        std::uint32_t sum = 0;  // of the part's own bytes, and the register from zero
        std::uint32_t reg = 0;
        // The offset of its first byte that is not zero, once its sums
        // found one; the candidates its scan left, of the last part's.
        std::optional<std::uint64_t> nonZero;
        LeftCandidates left;
        std::optional<std::uint32_t> trailing;  // the word at L - 4, when this part's scan met it
        std::optional<IoFailure> failure;       // of this part's handle
        std::vector<Candidate> found;           // by this part's scan
        std::vector<Mark> marks;                // along this part's scan, in order of offset
    };

    // The scan of part k runs to the three bytes after it, the last to the
    // file's length (a shorter file has changed, like any part's).
    std::uint64_t partEnd(std::size_t k) const {
        return k + 1 < count_ ? std::min(at_[k + 1] + 3, length_) : length_;
    }
    void record(std::size_t k, const RangeRead& read) {
        Part& p = part_[k];
        if (read.failure) {
            p.failure = read.failure;
        }
        if (!read.complete && !p.failure) {
            p.failure =
                IoFailure{"read", readers_[0].path, 0, "the file changed while it was read"};
        }
    }
    std::optional<IoFailure> firstFailure() const {
        for (const Part& p : part_) {
            if (p.failure) {
                return p.failure;
            }
        }
        return std::nullopt;
    }
    // The checks of a candidate found in the first piece (short blocks),
    // made along the scans' readings: part 0's pass from behind its first
    // word, each later part's from the first block start in its part, each
    // to the next one's start (a few bytes past its part), their image
    // checksums joined at the end as a check in parts joins them.
    struct Alongside {
        std::size_t index;  // into the candidates, of which part 0's come first
        FileLayout file;
        std::vector<std::uint64_t> from;  // each part's pass's first byte, the length behind
        std::vector<FastPass> passes;     // one per part
    };

    void setUpAlongside();
    bool fewBlocks(const FileLayout& file) const {
        const std::uint64_t block = file.layout.blockSize;
        return block == 0 || (file.imageLength + block - 1) / block <= kFewBlocks;
    }
    void scanPart(std::size_t k, PrefixScan& scan, std::uint64_t from, std::uint64_t to);
    void sumPart(std::size_t j);
    void laterParts();
    // The running sum and register at `offset`, from the mark before it
    // and the bytes from there, and the bytes at `offset` (up to 8, fewer
    // at the file's end) into `after`.
    std::optional<IoFailure> stateAt(std::uint64_t offset, Mark& state,
                                     std::array<std::uint8_t, 8>& after) const;
    std::optional<IoFailure> checkByMarks(const FileLayout& file, const FirstWord& first,
                                          bool& good) const;
    // The parts of checkFew: the verdict of a candidate checked along the
    // scans; the check of one they did not check; the candidates verified
    // up to the file's first length failed when it has grown since.
    bool verifiedAlongside(const Alongside& a) const;
    std::optional<IoFailure> checkWaiting(Tracked& t, std::size_t parts, bool& untilLength) const;
    std::optional<IoFailure> failWhenGrown(std::vector<Tracked>& candidates,
                                           const std::vector<std::size_t>& untilLength) const;

    Parts& readers_;
    std::vector<std::uint64_t> at_;  // the parts' starts, and kToTheEnd behind the last
    std::size_t count_;
    std::uint64_t length_;
    // Every part's candidates count against one bound: a file with too many
    // is refused once any part has passed it, and the other readings end at
    // their next piece.
    CandidateBound bound_;
    std::vector<Part> part_;
    std::uint64_t markEvery_;  // the fewest bytes between two marks of a scan
    std::vector<Mark> marks_;  // every part's, in order, once the scans have ended
    std::vector<Alongside> alongside_;
};

// Of the candidates found in the first piece, at most this many are checked
// along the scans' readings (each keeps a fast pass per part); any others
// are checked over the whole file in parts afterwards.
inline constexpr std::size_t kAlongside = 16;

void SearchInParts::scanPart(std::size_t k, PrefixScan& scan, std::uint64_t from,
                             std::uint64_t to) {
    Part& p = part_[k];
    const auto mark = [&] {
        if (p.marks.empty() || scan.next() >= p.marks.back().offset + markEvery_) {
            p.marks.push_back(Mark{scan.next(), scan.sum(), scan.reg()});
        }
    };
    mark();
    // The stretch each pass alongside takes in this reading: part 0's from
    // behind its first word (which lies in the first piece, scanned before
    // the passes were set up), a later part's from its own start.
    const auto passFrom = [&](const Alongside& a) {
        return k == 0 ? a.passes[0].receivedSoFar() : a.from[k];
    };
    std::uint64_t readFrom = from;
    std::uint64_t readTo = to;
    for (const Alongside& a : alongside_) {
        readFrom = std::min(readFrom, passFrom(a));
        readTo = std::max(readTo, std::min(a.from[k + 1], length_));
    }
    std::uint64_t pieceAt = readFrom;
    record(k, readers_[k].readFrom(readFrom, readTo, [&](std::span<const std::uint8_t> piece) {
        const auto within = [&](std::uint64_t lo, std::uint64_t hi) {
            lo = std::clamp(lo, pieceAt, pieceAt + piece.size());
            hi = std::clamp(hi, lo, pieceAt + piece.size());
            return piece.subspan(static_cast<std::size_t>(lo - pieceAt),
                                 static_cast<std::size_t>(hi - lo));
        };
        if (const std::span<const std::uint8_t> scanned = within(from, to); !scanned.empty()) {
            scan.feed(scanned, [&](const Candidate& c) {
                if (bound_.admit()) {
                    p.found.push_back(c);
                }
            });
            mark();
        }
        for (Alongside& a : alongside_) {
            if (const std::span<const std::uint8_t> bytes = within(passFrom(a), a.from[k + 1]);
                !bytes.empty()) {
                (void)a.passes[k].feed(bytes);
            }
        }
        pieceAt += piece.size();
        return !bound_.passed();
    }));
    p.left = scan.left();
    p.trailing = scan.trailingWord();
}

void SearchInParts::setUpAlongside() {
    const std::vector<Candidate>& early = part_[0].found;
    for (std::size_t i = 0; i < early.size() && alongside_.size() < kAlongside; ++i) {
        const Candidate& c = early[i];
        const std::optional<FileLayout> file = fileLayoutFor(c.layout, length_);
        if (!file || fewBlocks(*file)) {
            continue;  // refused by its length, or checked from the marks
        }
        const std::uint64_t block = c.layout.blockSize;
        const std::uint64_t period = block + 4;
        const std::uint64_t lastStart = (file->imageLength - 1) / block * period;
        Alongside a{i, *file, {0}, {}};
        a.passes.reserve(count_);
        a.passes.emplace_back(*file, c.first);
        bool cut = true;
        for (std::size_t k = 1; k < count_; ++k) {
            const std::uint64_t start = (at_[k] + period - 1) / period * period;
            cut = cut && start > a.from.back() && start <= lastStart;
            a.from.push_back(start);
            a.passes.emplace_back(*file, PartStart{start, start / period * block});
        }
        a.from.push_back(kToTheEnd);
        if (cut && a.passes[0].matchedSoFar()) {
            alongside_.push_back(std::move(a));
        }
    }
}

// Part j's own sum and register (from zero), through the handle of part
// j + 1, which scans its own part next.
void SearchInParts::sumPart(std::size_t j) {
    const checksum::kernels::CrcFunction crc = checksum::kernels::selectedCrcKernel().run;
    const checksum::kernels::SumFunction sum = checksum::kernels::selectedSumKernel().run;
    Part& p = part_[j];
    std::uint64_t pieceAt = at_[j];
    record(j + 1,
           readers_[j + 1].readFrom(at_[j], at_[j + 1], [&](std::span<const std::uint8_t> piece) {
               p.sum = sum(p.sum, piece);
               p.reg = crc(p.reg, piece);
               if (!p.nonZero) {
                   if (const std::size_t i = firstNonZero(piece); i < piece.size()) {
                       p.nonZero = pieceAt + i;
                   }
               }
               pieceAt += piece.size();
               return !bound_.passed();
           }));
}

// The sums of the parts but the last side by side, then the scans of the
// parts after the first from the starting points they give.
void SearchInParts::laterParts() {
    runSideBySide(readers_.system(), count_ - 1, [&](std::size_t j) { sumPart(j); });
    if (bound_.passed() ||
        std::any_of(part_.begin() + 1, part_.end(), [](const Part& p) { return p.failure; })) {
        return;
    }
    // Where each later part starts: the sums add; the register so far
    // goes through the part's bytes as zeros, and the part's own joins it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> starts{{0U, 0xFFFFFFFFU}};
    for (std::size_t k = 0; k + 1 < count_; ++k) {
        const auto [s, r] = starts.back();
        starts.emplace_back(s + part_[k].sum,
                            checksum::CrcShift(at_[k + 1] - at_[k]).join(r, part_[k].reg));
    }
    // And how each later part stands to the leading zero bytes: the first
    // byte that is not zero lies in a part before it, or the run goes on.
    std::vector<ZeroRun> zeros{ZeroRun{}};
    for (std::size_t k = 0; k + 1 < count_; ++k) {
        const ZeroRun before = zeros.back();
        zeros.push_back(!before.open || !part_[k].nonZero ? before
                                                          : ZeroRun{false, *part_[k].nonZero});
    }
    runSideBySide(readers_.system(), count_ - 1, [&](std::size_t j) {
        const std::size_t k = j + 1;
        PrefixScan scan(length_, at_[k], starts[k].first, starts[k].second, zeros[k]);
        scanPart(k, scan, at_[k], partEnd(k));
    });
}

std::optional<DetectResult> SearchInParts::firstPass() {
    DetectResult result;
    // The first part's scan needs nothing before it. Its first piece is
    // scanned before anything else, so that a file whose first offsets pass
    // the bound (zero bytes) is refused after that one piece, as in one
    // reading; the rest of it then runs from there beside the sums of the
    // parts but the last and the scans of the later parts, which end at
    // their next piece once any scan has passed the bound. As many threads
    // as parts.
    PrefixScan firstScan(length_);
    const std::uint64_t firstPiece = std::min<std::uint64_t>(readers_[0].buffer.size(), partEnd(0));
    scanPart(0, firstScan, 0, firstPiece);
    if (bound_.passed()) {
        result.tooMany = true;
        return result;
    }
    if ((result.failure = part_[0].failure)) {
        return result;
    }
    setUpAlongside();
    runSideBySide(readers_.system(), 2, [&](std::size_t job) {
        if (job == 0) {
            scanPart(0, firstScan, firstPiece, partEnd(0));
        } else {
            laterParts();
        }
    });
    // Refused once past the bound, whatever a reading that went on beside
    // met after it: the conclusion of one reading, which stops there.
    if (bound_.passed()) {
        result.tooMany = true;
        return result;
    }
    if ((result.failure = firstFailure())) {
        return result;
    }
    return std::nullopt;
}

std::vector<Tracked> SearchInParts::candidates() {
    std::vector<Tracked> candidates;
    for (Part& p : part_) {
        for (const Candidate& c : p.found) {
            candidates.emplace_back(c);
        }
        marks_.insert(marks_.end(), p.marks.begin(), p.marks.end());
        std::vector<Mark>().swap(p.marks);
    }
    return candidates;
}

std::optional<IoFailure> SearchInParts::stateAt(std::uint64_t offset, Mark& state,
                                                std::array<std::uint8_t, 8>& after) const {
    const checksum::kernels::CrcFunction crc = checksum::kernels::selectedCrcKernel().run;
    const checksum::kernels::SumFunction sum = checksum::kernels::selectedSumKernel().run;
    // The last mark at or before `offset`: the first part's first is at 0.
    const auto next =
        std::upper_bound(marks_.begin(), marks_.end(), offset,
                         [](std::uint64_t at, const Mark& m) { return at < m.offset; });
    state = *std::prev(next);
    const std::uint64_t to = std::min(offset + after.size(), length_);
    std::uint64_t at = state.offset;
    const Reader& reader = readers_[0];
    const RangeRead read =
        reader.readFrom(state.offset, to, [&](std::span<const std::uint8_t> piece) {
            const auto before = static_cast<std::size_t>(
                std::min<std::uint64_t>(piece.size(), offset - std::min(offset, at)));
            state.sum = sum(state.sum, piece.first(before));
            state.reg = crc(state.reg, piece.first(before));
            for (std::size_t i = before; i < piece.size(); ++i) {
                after[static_cast<std::size_t>(at + i - offset)] = piece[i];
            }
            at += piece.size();
            return true;
        });
    state.offset = offset;
    if (read.failure) {
        return read.failure;
    }
    if (!read.complete) {
        return IoFailure{"read", reader.path, 0, "the file changed while it was read"};
    }
    return std::nullopt;
}

// The words of a candidate of few blocks, from the marks: block 0's word
// has matched when it was found; each later block's checksum comes from
// the states at its two ends, the image's from the blocks' (sum32 adds
// them, crc32 joins their registers), and the trailing word holds it.
std::optional<IoFailure> SearchInParts::checkByMarks(const FileLayout& file, const FirstWord& first,
                                                     bool& good) const {
    good = true;
    const std::uint64_t block = file.layout.blockSize;
    const std::uint64_t imageLength = file.imageLength;
    if (block == 0 || imageLength == 0) {
        return std::nullopt;  // the first word is the trailing word
    }
    const bool crc = file.layout.kind == checksum::Kind::Crc32;
    const bool big = file.layout.bigEndian;
    const auto wordOf = [big](const std::uint8_t* w) {
        return big ? (std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) |
                         (std::uint32_t{w[2]} << 8) | w[3]
                   : (std::uint32_t{w[3]} << 24) | (std::uint32_t{w[2]} << 16) |
                         (std::uint32_t{w[1]} << 8) | w[0];
    };
    const checksum::kernels::CrcFunction run = checksum::kernels::selectedCrcKernel().run;
    const std::uint64_t blocks = (imageLength + block - 1) / block;
    // The state behind block 0's word, and the image checksum so far: block
    // 0's register from the all-ones start, or its sum.
    Mark start{};
    std::array<std::uint8_t, 8> after{};
    if (auto failure = stateAt(first.offset, start, after)) {
        return failure;
    }
    std::uint32_t image = crc ? ~first.value : first.value;
    std::optional<checksum::CrcShift> full;
    std::optional<checksum::CrcShift> last;
    for (std::uint64_t j = 1; j < blocks; ++j) {
        // Past the word before the block.
        start.sum =
            checksum::kernels::selectedSumKernel().run(start.sum, std::span(after).first(4));
        start.reg = run(start.reg, std::span(after).first(4));
        const std::uint64_t length = std::min(block, imageLength - j * block);
        Mark end{};
        if (auto failure = stateAt(j * (block + 4) + length, end, after)) {
            return failure;
        }
        const std::uint32_t word = wordOf(after.data());
        if (crc) {
            std::optional<checksum::CrcShift>& shift = length == block ? full : last;
            if (!shift) {
                shift.emplace(length);
            }
            const std::uint32_t reg = shift->join(start.reg ^ 0xFFFFFFFFU, end.reg);
            if (word != ~reg) {
                good = false;
                return std::nullopt;
            }
            image = shift->join(image ^ 0xFFFFFFFFU, reg);
        } else {
            const std::uint32_t own = end.sum - start.sum;
            if (word != own) {
                good = false;
                return std::nullopt;
            }
            image += own;
        }
        start = end;
    }
    // The trailing word behind the last block's word.
    good = wordOf(after.data() + 4) == (crc ? ~image : image);
    return std::nullopt;
}

// A candidate checked along the scans' readings verifies when every
// part's pass matched, and the trailing word holds the image checksum of
// the parts' own joined (sum32 adds them, crc32 joins each part's register
// onto the one so far, as a check in parts does).
bool SearchInParts::verifiedAlongside(const Alongside& a) const {
    const std::uint64_t period = std::uint64_t{a.file.layout.blockSize} + 4;
    bool good = true;
    std::vector<std::uint64_t> imageStarts;
    for (std::size_t k = 0; k < count_; ++k) {
        good = good && a.passes[k].matchedSoFar();
        imageStarts.push_back(a.from[k] / period * a.file.layout.blockSize);
    }
    const FastPass& last = a.passes.back();
    return good && last.good() &&
           last.trailingHolds(joinedImageChecksum(a.file, a.passes, imageStarts));
}

// A candidate of a few blocks is checked from the scans' marks, a short
// read per block; one of many blocks over the whole file in parts, where
// one that is spurious ends at the first word of each part. Only the
// check from the marks ends at the length the file had at the start (a
// reading to the end sees bytes past it itself): `untilLength` tells that
// it verified so.
std::optional<IoFailure> SearchInParts::checkWaiting(Tracked& t, std::size_t parts,
                                                     bool& untilLength) const {
    const Reader& reader = readers_[0];
    const Candidate c = t.candidate();
    const std::optional<FileLayout> file = fileLayoutFor(c.layout, length_);
    if (!file) {
        t.state = State::Failed;
        return std::nullopt;
    }
    if (fewBlocks(*file)) {
        bool good = false;
        if (auto failure = checkByMarks(*file, c.first, good)) {
            return failure;
        }
        t.state = good ? State::Verified : State::Failed;
        untilLength = good;
        return std::nullopt;
    }
    if (const platform::ErrorCode error = reader.system.seekTo(reader.file, 0); error != 0) {
        return IoFailure{"read", reader.path, error, {}};
    }
    const FastVerdict quick = fastVerify(reader, *file, parts);
    if (quick.failure) {
        return quick.failure;
    }
    t.state = quick.good ? State::Verified : State::Failed;
    return std::nullopt;
}

// Candidates verified by a check whose reading ended at the length the
// file had at the start fail when bytes now stand past it (the file grew),
// as a reading that took their trailing words and went on would fail them.
std::optional<IoFailure> SearchInParts::failWhenGrown(
    std::vector<Tracked>& candidates, const std::vector<std::size_t>& untilLength) const {
    const Reader& reader = readers_[0];
    std::array<std::uint8_t, 1> past{};
    if (const platform::ErrorCode error = reader.system.seekTo(reader.file, length_); error != 0) {
        return IoFailure{"read", reader.path, error, {}};
    }
    const platform::ReadResult got = reader.system.read(reader.file, past);
    if (got.status == platform::ReadStatus::Failed) {
        return IoFailure{"read", reader.path, got.error, {}};
    }
    if (got.count > 0) {
        for (const std::size_t i : untilLength) {
            candidates[i].state = State::Failed;
        }
    }
    return std::nullopt;
}

// A few candidates (the usual case) are checked here; more go to the
// library's batches. Those of short blocks found in the first piece have
// been checked along the scans' readings. A candidate of a few blocks (long
// ones, one block holding the image, the image whole: those found further
// on) is checked from the scans' marks, with a short read per block. Any
// other, of many blocks, is checked over the whole file in parts: one that
// is spurious ends at the first word of each part.
std::optional<IoFailure> SearchInParts::checkFew(std::vector<Tracked>& candidates,
                                                 std::size_t parts) {
    // The candidates verified by readings that ended at the file's length
    // at the start: the checks along the scans and from the marks.
    std::vector<std::size_t> untilLength;
    for (const Alongside& a : alongside_) {
        const bool good = verifiedAlongside(a);
        candidates[a.index].state = good ? State::Verified : State::Failed;
        if (good) {
            untilLength.push_back(a.index);
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].state != State::Waiting) {
            continue;
        }
        bool verifiedUntilLength = false;
        if (auto failure = checkWaiting(candidates[i], parts, verifiedUntilLength)) {
            return failure;
        }
        if (verifiedUntilLength) {
            untilLength.push_back(i);
        }
    }
    if (untilLength.empty()) {
        return std::nullopt;
    }
    return failWhenGrown(candidates, untilLength);
}

// --detect over a large file in parts side by side, each through a handle
// of its own (as a check reads a large file, see kPartsFrom). The first pass
// needs the sums and registers of everything before each part, so it takes
// two readings, both in parts: one with the fast kernels gives each part's
// own sum and register, joined into every part's starting point; then each
// part is scanned from there (with the three bytes after it, where its last
// words end). The first part starts from nothing: its scan runs from the
// start beside both, and all parts count their candidates against the one
// bound that one reading has. The candidates of short blocks, found in the
// first piece, are checked in the same readings, each part's pass beside its
// scan; those found further on (a few long blocks, one block holding the
// image, the image whole) from the marks the scans leave. So each byte is
// read for the scan once, and for the sums once more before the last part;
// only a candidate of many blocks found after the first piece is checked
// over the whole file again. None when a part's handle cannot be set up:
// then the file is searched in one reading.
std::optional<DetectResult> detectInParts(const Reader& reader, std::uint64_t length,
                                          std::size_t parts,
                                          const std::function<void(const Detection&)>& found) {
    std::vector<std::uint64_t> at = searchCuts(length, parts);
    if (at.empty()) {
        return std::nullopt;
    }
    std::optional<Parts> readers = Parts::open(reader, at.size());
    if (!readers) {
        return std::nullopt;
    }
    SearchInParts search(*readers, std::move(at), length);
    if (std::optional<DetectResult> ended = search.firstPass()) {
        return ended;
    }
    std::vector<Tracked> candidates = search.candidates();
    if (!search.takeLeft(candidates)) {
        DetectResult result;
        result.tooMany = true;
        return result;
    }
    if (candidates.size() <= kFastChecks) {
        if (auto failure = search.checkFew(candidates, parts)) {
            DetectResult result;
            result.failure = failure;
            return result;
        }
    }
    DetectResult concluded =
        conclude(reader.system, reader.path, length, reader.buffer, candidates, found);
    concluded.trailing = trailingBytes(search.trailingWord());
    return concluded;
}

// The search of a file in one reading: the first pass over each piece, the
// fast passes of the first kFastChecks candidates beside it. Every
// candidate is kept until the reading ends, so that a file with too many is
// refused before any line for it is printed.
class SearchInOneReading {
  public:
    explicit SearchInOneReading(std::uint64_t length)
        : length_(length), bound_(length), scan_(length) {
        reserveCandidates(candidates_, length);
    }

    // Takes the piece at file offset `pieceAt`: false once the file has
    // too many candidates.
    bool take(std::span<const std::uint8_t> piece, std::uint64_t pieceAt) {
        const std::size_t firstFresh = candidates_.size();
        scan_.feed(piece, [&](const Candidate& c) {
            if (bound_.admit()) {
                candidates_.emplace_back(c);
            }
        });
        if (bound_.passed()) {
            return false;
        }
        // The passes under way take the whole piece; those of the
        // candidates found in it begin behind their first words, which end
        // in it.
        std::erase_if(running_, [&](Running& r) {
            if (r.pass.feed(piece)) {
                return false;
            }
            candidates_[r.index].state = State::Failed;
            return true;
        });
        startFastPasses(firstFresh, piece, pieceAt);
        return true;
    }

    // Once the reading has ended: the candidates the scan left, false when
    // they pass the bound.
    bool takeLeft() { return bound_.admitLeft(length_, scan_.left(), candidates_); }

    // The word at L - 4 as the scan met it.
    std::optional<std::uint32_t> trailingWord() const { return scan_.trailingWord(); }

    // Every candidate, those of the fast passes concluded.
    std::vector<Tracked>& finish() {
        for (const Running& r : running_) {
            candidates_[r.index].state = r.pass.good() ? State::Verified : State::Failed;
        }
        return candidates_;
    }

  private:
    struct Running {
        std::size_t index;  // into candidates_
        FastPass pass;
    };

    void startFastPasses(std::size_t firstFresh, std::span<const std::uint8_t> piece,
                         std::uint64_t pieceAt) {
        for (std::size_t i = firstFresh; i < candidates_.size() && running_.size() < kFastChecks;
             ++i) {
            Tracked& t = candidates_[i];
            const Candidate c = t.candidate();
            // One of the leading zero bytes, found behind them: its first
            // word ended in an earlier piece, and the library checks it.
            if (c.first.offset + 4 < pieceAt) {
                continue;
            }
            const std::optional<FileLayout> file = fileLayoutFor(c.layout, length_);
            if (!file) {
                t.state = State::Failed;
                continue;
            }
            FastPass pass(*file, c.first);
            const std::uint64_t behind = c.first.offset + 4 - pieceAt;
            if (pass.feed(piece.subspan(std::min<std::uint64_t>(piece.size(), behind)))) {
                t.state = State::Checking;
                running_.push_back(Running{i, std::move(pass)});
            } else {
                t.state = State::Failed;
            }
        }
    }

    std::uint64_t length_;
    CandidateBound bound_;
    std::vector<Tracked> candidates_;
    std::vector<Running> running_;
    PrefixScan scan_;
};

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
    const std::size_t offsets = count - 3;  // those whose words lie in `data`
    if (fileLength_ >= 4 && next_ <= fileLength_ - 4 && fileLength_ - 4 < next_ + offsets) {
        const std::uint8_t* word = data + (fileLength_ - 4 - next_);
        trailing_ = std::uint32_t{word[0]} | (std::uint32_t{word[1]} << 8) |
                    (std::uint32_t{word[2]} << 16) | (std::uint32_t{word[3]} << 24);
    }
    std::size_t done = 0;
    if (zeros_.open) {
        // The offsets whose words lie among the leading zero bytes need no
        // look at each: their checksums are known.
        const std::size_t nonZero = firstNonZero({data, count});
        const std::size_t among = nonZero >= 3 ? std::min(offsets, nonZero - 3) : 0;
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
        if (fileLength_ >= 9 && hit.offset == fileLength_ - 8) {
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
    const std::uint64_t behind = offset + 4;
    if (zeros < 5 || behind <= zeros || behind > 2 * zeros) {
        return;
    }
    const auto blocks = [&](std::uint64_t period) {
        if (period < 5 || period > zeros || zeros / period != behind / period - 1) {
            return;
        }
        const std::uint64_t block = period - 4;
        const std::optional<std::uint64_t> image = blocksImage(block, fileLength_);
        // The last block's word is the word at L - 8, where the last block
        // starts among the zeros: left to the search (LeftCandidates).
        if (!image || (*image + block - 1) / block * period - period <= zeros) {
            return;
        }
        const auto size = static_cast<std::uint32_t>(block);
        found(Candidate{Layout{checksum::Kind::Sum32, big, size}, size, FirstWord{block, 0}});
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
        for (std::uint64_t offset = 0; more && offset + 4 <= fileLength; ++offset) {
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
    if (length < 9 || zeros < 5 || (!left.lastBlock[0] && !left.lastBlock[1])) {
        return;
    }
    // The last block of B bytes at most ends at L - 8, so it starts among
    // the zeros only for B of L - 8 - Z or more.
    const std::uint64_t lowest = length - 8 > zeros ? length - 8 - zeros : 1;
    const std::uint64_t highest = std::min<std::uint64_t>(zeros - 4, kBlockMax);
    for (std::uint64_t block = lowest; more && block <= highest; ++block) {
        const std::optional<std::uint64_t> image = blocksImage(block, length);
        if (!image || ((*image + block - 1) / block - 1) * (block + 4) > zeros) {
            continue;
        }
        const auto size = static_cast<std::uint32_t>(block);
        for (const bool big : {false, true}) {
            if (more && left.lastBlock[big ? 1 : 0]) {
                more = take(
                    Candidate{Layout{checksum::Kind::Sum32, big, size}, size, FirstWord{block, 0}});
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

std::uint64_t markStep(std::uint64_t fileLength) {
    return std::max<std::uint64_t>(kBufferSize, fileLength / kMostMarks);
}

std::string pastedOptionsText(const Detection& detection) {
    std::string text = "-t ";
    text += checksum::nameOf(detection.kind);
    text += detection.bigEndian ? " -e big -s " : " -e little -s ";
    text += std::to_string(detection.blockFrom);
    return text;
}

std::string optionsText(const Detection& detection) {
    std::string text = pastedOptionsText(detection);
    if (detection.blockTo != detection.blockFrom) {
        text += "..";
        text += std::to_string(detection.blockTo);
    }
    return text;
}

DetectResult detectFile(platform::System& system, const std::string& path,
                        std::span<std::uint8_t> buffer,
                        const std::function<void(const Detection&)>& found, std::size_t parts) {
    DetectResult result;
    const FileToCheck opened = openToCheck(system, path);
    if (opened.failure) {
        result.failure = opened.failure;
        return result;
    }
    // openToCheck refused what is no regular file: a device or a FIFO has
    // no length that fixes the layouts and may give bytes for ever.
    const platform::OpenFile& file = *opened.file;
    const std::uint64_t length = opened.length;
    system.adviseSequential(file.id());
    const Reader reader{system, file.id(), path, buffer};
    if (parts > 1 && length >= kPartsFrom) {
        if (std::optional<DetectResult> inParts =
                detectInParts(reader, length, std::min(parts, kMostParts), found)) {
            return *inParts;
        }
    }
    SearchInOneReading search(length);
    std::uint64_t pieceAt = 0;  // the file offset of the piece
    bool tooMany = false;
    result.failure = reader
                         .read(0, kToTheEnd,
                               [&](std::span<const std::uint8_t> piece) {
                                   tooMany = !search.take(piece, pieceAt);
                                   pieceAt += piece.size();
                                   return !tooMany;
                               })
                         .failure;
    if (result.failure) {
        return result;
    }
    if (tooMany || !search.takeLeft()) {
        result.tooMany = true;
        return result;
    }
    // Those found while every fast pass was busy go to the library.
    DetectResult concluded = conclude(system, path, length, buffer, search.finish(), found);
    concluded.trailing = trailingBytes(search.trailingWord());
    return concluded;
}

}  // namespace fwsealcode::checker
