// SPDX-License-Identifier: MIT
#include "fwsealcheck/detect/search_in_parts.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "checksum/crc_shift.hpp"
#include "checksum/kernels/kernels.hpp"
#include "format/image_value.hpp"
#include "format/layout.hpp"
#include "fwsealcheck/detect/candidates.hpp"
#include "fwsealcheck/verify/reading.hpp"

namespace fwsealcode::checker {
namespace {

// The offsets where the parts of a search in `parts` parts begin, the first
// at 0, on steps of the read buffer; none when the file cannot be cut.
std::vector<std::uint64_t> searchCuts(std::uint64_t length, std::size_t parts) {
    std::vector<std::uint64_t> at{0};
    for (std::size_t k = 1; k < parts; ++k) {
        const std::uint64_t start = length / parts * k / kBufferSize * kBufferSize;
        if (start > at.back() && start + kWordSize < length) {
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
        return k + 1 < count_ ? std::min(at_[k + 1] + (kWordSize - 1), length_) : length_;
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
        const format::BlockLayout blocks = file.blocks();
        return blocks.whole() || blocks.blockCount() <= kFewBlocks;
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
        const format::BlockLayout blocks = file->blocks();
        const std::uint64_t period = blocks.period();
        const std::uint64_t lastStart = blocks.blockStart(blocks.blockCount() - 1);
        Alongside a{i, *file, {0}, {}};
        a.passes.reserve(count_);
        a.passes.emplace_back(*file, c.first);
        bool cut = true;
        for (std::size_t k = 1; k < count_; ++k) {
            const std::uint64_t start = (at_[k] + period - 1) / period * period;
            cut = cut && start > a.from.back() && start <= lastStart;
            a.from.push_back(start);
            a.passes.emplace_back(*file, PartStart{start, blocks.blockImageStart(start / period)});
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
    const format::BlockLayout layout = file.blocks();
    const std::uint64_t block = layout.blockSize;
    const std::uint64_t imageLength = layout.imageLength;
    if (block == 0 || imageLength == 0) {
        return std::nullopt;  // the first word is the trailing word
    }
    const bool crc = file.layout.kind == checksum::Kind::Crc32;
    const format::ByteOrder order = file.layout.byteOrder;
    const auto wordOf = [order](const std::uint8_t* w) { return format::decodeWord(w, order); };
    const checksum::kernels::CrcFunction run = checksum::kernels::selectedCrcKernel().run;
    const std::uint64_t blocks = layout.blockCount();
    // The state behind block 0's word, and the image checksum so far: block
    // 0's register from the all-ones start, or its sum.
    Mark start{};
    std::array<std::uint8_t, 8> after{};
    if (auto failure = stateAt(first.offset, start, after)) {
        return failure;
    }
    // The whole image's checksum from the block words, as a check keeps it:
    // each word is compared with its block's own checksum before it goes in.
    format::ImageValue image(file.layout.kind, block);
    image.addBlock(first.value);
    std::optional<checksum::CrcShift> full;
    std::optional<checksum::CrcShift> last;
    for (std::uint64_t j = 1; j < blocks; ++j) {
        // Past the word before the block.
        start.sum = checksum::kernels::selectedSumKernel().run(start.sum,
                                                               std::span(after).first(kWordSize));
        start.reg = run(start.reg, std::span(after).first(kWordSize));
        const std::uint64_t length = std::min(block, imageLength - layout.blockImageStart(j));
        Mark end{};
        if (auto failure = stateAt(layout.blockStart(j) + length, end, after)) {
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
        } else if (word != end.sum - start.sum) {
            good = false;
            return std::nullopt;
        }
        if (length == block) {
            image.addBlock(word);
        } else {
            image.addLastBlock(word, length);
        }
        start = end;
    }
    // The trailing word behind the last block's word.
    good = wordOf(after.data() + kWordSize) == image.value();
    return std::nullopt;
}

// A candidate checked along the scans' readings verifies as a check in
// parts does (verifiedInParts): every part's pass matched, and the trailing
// word holds the image checksum of the parts' own joined (sum32 adds them,
// crc32 joins each part's register onto the one so far).
bool SearchInParts::verifiedAlongside(const Alongside& a) const {
    const format::BlockLayout blocks = a.file.blocks();
    std::vector<std::uint64_t> imageStarts;
    for (std::size_t k = 0; k < count_; ++k) {
        imageStarts.push_back(blocks.blockImageStart(a.from[k] / blocks.period()));
    }
    return verifiedInParts(a.file, a.passes, imageStarts);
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

}  // namespace

std::uint64_t markStep(std::uint64_t fileLength) {
    return std::max<std::uint64_t>(kBufferSize, fileLength / kMostMarks);
}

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

}  // namespace fwsealcode::checker
