// SPDX-License-Identifier: MIT
#include "fwsealcheck/detect/detect.hpp"

#include <algorithm>
#include <utility>

#include "fwsealcheck/detect/candidates.hpp"
#include "fwsealcheck/detect/search_in_parts.hpp"
#include "fwsealcheck/verify/reading.hpp"
#include "platform/open_file.hpp"

namespace fwsealcode::checker {
namespace {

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
            if (c.first.offset + kWordSize < pieceAt) {
                continue;
            }
            const std::optional<FileLayout> file = fileLayoutFor(c.layout, length_);
            if (!file) {
                t.state = State::Failed;
                continue;
            }
            FastPass pass(*file, c.first);
            const std::uint64_t behind = c.first.offset + kWordSize - pieceAt;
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

void RangeMerger::add(const Detection& detection) {
    for (Detection& pending : pending_) {
        if (pending.kind == detection.kind && pending.byteOrder == detection.byteOrder) {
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
    bool tooMany = false;
    // readAll leaves out an empty piece (the file's end), which the search
    // would take without a change.
    result.failure =
        reader.readAll([&](std::span<const std::uint8_t> piece, std::uint64_t pieceAt) {
            tooMany = !search.take(piece, pieceAt);
            return !tooMany;
        });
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
