// SPDX-License-Identifier: MIT
#include "fwsealcheck/verify/fast_pass.hpp"

#include <algorithm>

namespace fwsealcode::checker {

std::vector<PartStart> partStarts(const FileLayout& file, std::size_t parts, std::uint64_t step) {
    std::vector<PartStart> starts;
    const std::uint64_t imageLength = file.imageLength;
    if (imageLength < 2) {
        return starts;
    }
    const std::uint64_t block = file.layout.blockSize;
    const std::uint64_t period = block != 0 ? block + 4 : 1;
    const auto imageAt = [&](std::uint64_t fileAt) {
        return block != 0 ? fileAt / period * block : fileAt;
    };
    // The last part begins at the last block's start at the latest, and
    // before the image's last byte.
    const std::uint64_t latest = block != 0 ? (imageLength - 1) / block * period : imageLength - 1;
    std::uint64_t previous = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        // The step nearest to an even cut.
        const std::uint64_t cut = block != 0 ? period : step;
        std::uint64_t at = (file.fileLength / parts * k + cut / 2) / cut * cut;
        at = std::min(at, latest);
        if (at > previous) {
            starts.push_back(PartStart{at, imageAt(at)});
            previous = at;
        }
    }
    return starts;
}

FastPass::FastPass(const FileLayout& file)
    : crc_(file.layout.kind == checksum::Kind::Crc32),
      big_(file.layout.bigEndian),
      blockSize_(file.layout.blockSize),
      imageLeft_(file.imageLength),
      fileLength_(file.fileLength),
      crcRun_(checksum::kernels::selectedCrcKernel().run),
      sumRun_(checksum::kernels::selectedSumKernel().run),
      crcStrided_(checksum::kernels::selectedCrcStrided()) {
    if (const std::uint64_t imageLength = file.imageLength; blockSize_ != 0 && imageLength != 0) {
        // Every block is B bytes long but the last, which may be shorter.
        lastLength_ = imageLength - (imageLength - 1) / blockSize_ * blockSize_;
    }
    imageReg_ = start();
    nextPiece();
}

FastPass::FastPass(const FileLayout& file, const FirstWord& first) : FastPass(file) {
    const std::uint64_t imageLength = file.imageLength;
    // The word stands after the image whole (or none), or after the first
    // block; anywhere else it is not this layout's first word.
    const bool trailing = blockSize_ == 0 || imageLength == 0;
    const std::uint64_t before =
        trailing ? imageLength : std::min<std::uint64_t>(blockSize_, imageLength);
    if (first.offset != before) {
        good_ = false;
        return;
    }
    received_ = first.offset + 4;
    // The word as the file holds it, as if it had just been read.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t shift = 8 * (big_ ? 3 - i : i);
        word_[i] = static_cast<std::uint8_t>(first.value >> shift);
    }
    fill_ = 4;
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
    imageLeft_ = imageLength - std::min(start.imageOffset, imageLength);
    imageReg_ = 0;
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
                crc_ && imageLeft_ > blockSize_ && bytes.size() >= blockSize_ + 4U) {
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
            const std::size_t n = std::min(bytes.size(), 4 - fill_);
            std::copy_n(bytes.begin(), n, word_.begin() + static_cast<std::ptrdiff_t>(fill_));
            fill_ += n;
            bytes = bytes.subspan(n);
            if (fill_ == 4) {
                wordComplete();
            }
        } else {
            good_ = false;  // Phase::Done: bytes past the trailing word
        }
    }
    return good_;
}

std::span<const std::uint8_t> FastPass::wholeBlocks(std::span<const std::uint8_t> bytes) {
    const std::size_t period = std::size_t{blockSize_} + 4;
    // Every block but the last, and only those whose word lies in `bytes`.
    std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes.size() / period, (imageLeft_ - 1) / blockSize_));
    const std::uint8_t* at = bytes.data();
    std::array<std::uint32_t, kBatch> regs{};
    while (count > 0) {
        const std::size_t group = std::min(count, kBatch);
        crcStrided_(at, blockSize_, period, group, regs.data());
        for (std::size_t i = 0; i < group; ++i, at += period) {
            const std::uint8_t* w = at + blockSize_;
            const std::uint32_t word =
                big_ ? (std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) |
                           (std::uint32_t{w[2]} << 8) | w[3]
                     : (std::uint32_t{w[3]} << 24) | (std::uint32_t{w[2]} << 16) |
                           (std::uint32_t{w[1]} << 8) | w[0];
            if (word != ~regs[i]) {
                good_ = false;  // the library says which block and how
                return {};
            }
            joinBlock(regs[i]);
        }
        imageLeft_ -= std::uint64_t{group} * blockSize_;
        count -= group;
    }
    nextPiece();
    return bytes.subspan(static_cast<std::size_t>(at - bytes.data()));
}

void FastPass::joinBlock(std::uint32_t reg) {
    // The tables are made at the first block that needs them: the first
    // block of a pass from the start needs none (its register from all ones
    // is the image's), and --detect's spurious candidates mostly end at
    // their second word. A block's register from the all-ones start gives
    // the image's register after that block without reading the block
    // again: image' = shift(image ^ ones) ^ block.
    const std::uint32_t moved = imageReg_ ^ 0xFFFFFFFFU;
    if (moved == 0) {
        imageReg_ = reg;
        return;
    }
    std::optional<checksum::CrcShift>& shift = imageLeft_ == 0 ? lastShift_ : fullShift_;
    if (!shift) {
        shift.emplace(imageLeft_ == 0 ? lastLength_ : blockSize_);
    }
    imageReg_ = shift->join(moved, reg);
}

std::uint32_t FastPass::wordValue() const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t b = word_[static_cast<std::size_t>(big_ ? i : 3 - i)];
        value = (value << 8) | b;
    }
    return value;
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
        if (crc_) {
            joinBlock(blockReg_);
        } else {
            imageReg_ += sum;
        }
        nextPiece();
    } else {
        good_ = trailingToCaller_ || wordValue() == finish(imageReg_);
        phase_ = Phase::Done;
    }
}

std::uint32_t joinedImageChecksum(const FileLayout& file, std::span<const FastPass> passes,
                                  std::span<const std::uint64_t> imageStarts) {
    std::uint32_t image = passes[0].imageChecksum();
    for (std::size_t k = 1; k < passes.size(); ++k) {
        const std::uint64_t end = k + 1 < passes.size() ? imageStarts[k + 1] : file.imageLength;
        const std::uint32_t own = passes[k].imageChecksum();
        image = file.layout.kind == checksum::Kind::Crc32
                    ? checksum::CrcShift(end - imageStarts[k]).join(image, own)
                    : image + own;
    }
    return image;
}

}  // namespace fwsealcode::checker
