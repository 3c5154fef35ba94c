// SPDX-License-Identifier: MIT
#include "fwsealcheck/verify/fast_pass.hpp"

#include <algorithm>
#include <array>

namespace fwsealcode::checker {

FastPass::FastPass(const FileLayout& file)
    : crc_(file.layout.kind == checksum::Kind::Crc32),
      order_(file.layout.byteOrder),
      blockSize_(file.layout.blockSize),
      imageLeft_(file.imageLength),
      fileLength_(file.fileLength),
      crcRun_(checksum::kernels::selectedCrcKernel().run),
      sumRun_(checksum::kernels::selectedSumKernel().run),
      crcStrided_(checksum::kernels::selectedCrcStrided()),
      lastLength_(file.blocks().lastBlockLength()),
      blocks_(file.layout.kind, blockSize_) {
    imageReg_ = start();
    nextPiece();
}

FastPass::FastPass(const FileLayout& file, const FirstWord& first) : FastPass(file) {
    // The word stands after the image whole (or none), or after the first
    // block; anywhere else it is not this layout's first word.
    const bool trailing = blockSize_ == 0 || file.imageLength == 0;
    const std::uint64_t before = file.blocks().firstWordOffset();
    if (first.offset != before) {
        good_ = false;
        return;
    }
    received_ = first.offset + format::kWordSize;
    // The word as the file holds it, as if it had just been read.
    word_ = format::encodeWord(first.value, order_);
    fill_ = format::kWordSize;
    pieceLeft_ = 0;
    imageLeft_ -= before;
    if (trailing) {
        imageReg_ = crc_ ? ~first.value : first.value;
        phase_ = Phase::Trailing;
    } else {
        blockReg_ = crc_ ? ~first.value : first.value;
        phase_ = Phase::Word;
    }
    wordComplete();
}

FastPass::FastPass(const FileLayout& file, const PartStart& start) : FastPass(file) {
    const std::uint64_t imageLength = file.imageLength;
    received_ = start.fileOffset;
    // The part's image bytes are checked as an image of their own, from the
    // start that FastPass(file) gave.
    imageLeft_ = imageLength - std::min(start.imageOffset, imageLength);
    trailingToCaller_ = true;
    nextPiece();
}

bool FastPass::feed(std::span<const std::uint8_t> bytes) {
    received_ += bytes.size();
    if (received_ > fileLength_) {
        good_ = false;
    }
    while (good_ && !bytes.empty()) {
        if (phase_ == Phase::Data) {
            if (pieceLeft_ == blockSize_ && blockSize_ >= kBatchFrom && blockSize_ <= kBatchTo &&
                crc_ && imageLeft_ > blockSize_ && bytes.size() >= blockSize_ + format::kWordSize) {
                bytes = wholeBlocks(bytes);
                continue;
            }
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(pieceLeft_, bytes.size()));
            const std::span<const std::uint8_t> piece = bytes.first(n);
            if (blockSize_ == 0) {
                imageReg_ = run(imageReg_, piece);
            } else {
                blockReg_ = run(blockReg_, piece);
            }
            pieceLeft_ -= n;
            imageLeft_ -= n;
            bytes = bytes.subspan(n);
            if (pieceLeft_ == 0) {
                phase_ = blockSize_ != 0 ? Phase::Word : Phase::Trailing;
            }
        } else if (phase_ == Phase::Word || phase_ == Phase::Trailing) {
            // A whole word at once where the piece holds it.
            const std::size_t n = std::min(bytes.size(), format::kWordSize - fill_);
            std::copy_n(bytes.begin(), n, word_.begin() + static_cast<std::ptrdiff_t>(fill_));
            fill_ += n;
            bytes = bytes.subspan(n);
            if (fill_ == format::kWordSize) {
                wordComplete();
            }
        } else {
            good_ = false;  // Phase::Done: bytes past the trailing word
        }
    }
    return good_;
}

std::span<const std::uint8_t> FastPass::wholeBlocks(std::span<const std::uint8_t> bytes) {
    const std::size_t period = std::size_t{blockSize_} + format::kWordSize;
    // Every block but the last, and only those whose word lies in `bytes`.
    std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes.size() / period, (imageLeft_ - 1) / blockSize_));
    const std::uint8_t* at = bytes.data();
    std::array<std::uint32_t, kBatch> regs{};
    while (count > 0) {
        const std::size_t group = std::min(count, kBatch);
        crcStrided_(at, blockSize_, period, group, regs.data());
        for (std::size_t i = 0; i < group; ++i, at += period) {
            const std::uint32_t word = format::decodeWord(at + blockSize_, order_);
            if (word != ~regs[i]) {
                good_ = false;  // the library says which block and how
                return {};
            }
            blocks_.addBlock(word);
        }
        imageLeft_ -= std::uint64_t{group} * blockSize_;
        count -= group;
    }
    nextPiece();
    return bytes.subspan(static_cast<std::size_t>(at - bytes.data()));
}

void FastPass::nextPiece() {
    fill_ = 0;
    if (imageLeft_ == 0) {
        phase_ = Phase::Trailing;
        return;
    }
    phase_ = Phase::Data;
    pieceLeft_ = blockSize_ != 0 ? std::min<std::uint64_t>(blockSize_, imageLeft_) : imageLeft_;
    blockReg_ = start();
}

void FastPass::wordComplete() {
    if (phase_ == Phase::Word) {
        const std::uint32_t sum = finish(blockReg_);
        good_ = wordValue() == sum;
        if (!good_) {
            return;  // nothing more is read
        }
        addBlockWord(sum);
        nextPiece();
    } else {
        good_ = trailingToCaller_ || wordValue() == imageChecksum();
        phase_ = Phase::Done;
    }
}

std::uint32_t joinedImageChecksum(const FileLayout& file, std::span<const FastPass> passes,
                                  std::span<const std::uint64_t> imageStarts) {
    std::uint32_t image = passes[0].imageChecksum();
    for (std::size_t k = 1; k < passes.size(); ++k) {
        const std::uint64_t end = k + 1 < passes.size() ? imageStarts[k + 1] : file.imageLength;
        image = format::joinRuns(file.layout.kind, image, passes[k].imageChecksum(),
                                 end - imageStarts[k]);
    }
    return image;
}

bool verifiedInParts(const FileLayout& file, std::span<const FastPass> passes,
                     std::span<const std::uint64_t> imageStarts) {
    const FastPass& last = passes.back();
    return std::all_of(passes.begin(), passes.end(),
                       [](const FastPass& pass) { return pass.matchedSoFar(); }) &&
           last.good() && last.trailingHolds(joinedImageChecksum(file, passes, imageStarts));
}

}  // namespace fwsealcode::checker
