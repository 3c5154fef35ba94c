// SPDX-License-Identifier: MIT
#include "fwsealcode/builder/upgrade_file.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>
#include <span>

#include "format/stamped_name.hpp"
#include "fwsealcode/builder/block_seal.hpp"
#include "fwsealcode/builder/output.hpp"
#include "fwsealcode/builder/readings.hpp"
#include "fwsealcode/builder/stamp.hpp"
#include "platform/file_names.hpp"
#include "platform/open_file.hpp"
#include "platform/reader.hpp"
#include "platform/working_file.hpp"
#include "shared/aligned_buffer.hpp"

namespace fwsealcode::builder {
namespace {

using platform::ErrorCode;
using platform::OpenFile;
using platform::ReadStatus;
using platform::System;

OpenFile openImage(System& system, const std::string& imagePath) {
    const platform::OpenResult opened = system.openForReading(imagePath);
    if (opened.error != 0) {
        throw BuildAbort({Step::OpenImage, {"open", imagePath, opened.error, {}}});
    }
    return OpenFile(system, opened.file);
}

// Reads the image from its start to its end through `chunk`, handing each
// piece to `take` once `progress` knows the copy has read that far, and
// gives the read's failure, if any.
template <typename Take>
std::optional<platform::IoFailure> readImage(System& system, const OpenFile& image,
                                             const BuildRequest& request,
                                             std::span<std::uint8_t> chunk, CopyProgress& progress,
                                             Take take) {
    std::uint64_t copied = 0;
    const platform::Reader reader{system, image.id(), request.imagePath, chunk};
    return reader
        .read(0, platform::kToTheEnd,
              [&](std::span<const std::uint8_t> bytes) {
                  copied += bytes.size();
                  progress.reached(copied);
                  take(bytes);
                  return true;
              })
        .failure;
}

// Copies the image whole, through `chunk`, and gives what this first reading
// saw. The bytes pass through the program so that their checksum comes from
// exactly what was written.
Seen copyWhole(System& system, const OpenFile& image, const BuildRequest& request,
               std::span<std::uint8_t> chunk, Output& out, CopyProgress& progress) {
    Reading first(request.kind);
    const std::optional<platform::IoFailure> failure = readImage(
        system, image, request, chunk, progress, [&](std::span<const std::uint8_t> bytes) {
            first.add(bytes);
            out.append(bytes);
        });
    if (failure) {
        out.flushAndFail({Step::Copy, *failure});
    }
    return first.seen();
}

// The copy's blocks: the bytes of each read cut into blocks of `blockSize`
// bytes, each followed by its word, however the reads deliver them, and the
// whole image's value as this first reading saw it.
class BlockCopy {
  public:
    BlockCopy(const BuildRequest& request, Output& out)
        : kind_(request.kind),
          byteOrder_(request.byteOrder),
          blockSize_(request.blockSize),
          out_(out),
          sealer_(sealerFor(request)),
          image_(request.kind, blockSize_),
          block_(checksum::start(request.kind)) {}

    // The bytes of the next read: every block but the last is filled to
    // `blockSize` bytes before its word follows.
    void add(std::span<const std::uint8_t> bytes) {
        // Below kCrcJoinFrom the whole-image value runs over each read at
        // once, apart from the blocks: one more pass over bytes in cache.
        if (!image_.fromWords()) {
            image_.addBytes(bytes);
        }
        std::span<const std::uint8_t> rest = bytes;
        if (filled_ > 0) {
            addToBlock(rest);
        }
        if (sealer_) {
            sealWholeBlocks(rest);
        }
        while (!rest.empty()) {
            addToBlock(rest);
        }
    }

    // Ends the block under way, if any, with its word: the image's last.
    void endLastBlock() {
        if (filled_ > 0) {
            endBlock();
        }
    }

    [[nodiscard]] Seen seen() const { return {image_.value(), image_.length()}; }

  private:
    // Blocks up to kLargestSealedBlock that lie whole in a read are sealed in
    // one pass, straight into the output; only a block that reads cut apart
    // runs through a running checksum.
    static std::optional<BlockSealer> sealerFor(const BuildRequest& request) {
        std::optional<BlockSealer> sealer;
        if (request.blockSize <= kLargestSealedBlock) {
            sealer.emplace(request.kind, request.byteOrder,
                           static_cast<std::size_t>(request.blockSize));
        }
        return sealer;
    }

    // Ends the block under way with its word.
    void endBlock() {
        const std::uint32_t word = checksum::finish(block_);
        out_.appendWord(word, byteOrder_);
        if (image_.fromWords()) {
            if (filled_ == blockSize_) {
                image_.addBlock(word);
            } else {
                image_.addLastBlock(word, filled_);
            }
        }
        block_ = checksum::start(kind_);
        filled_ = 0;
    }

    // Adds the front of `rest` to the block under way, up to its end.
    void addToBlock(std::span<const std::uint8_t>& rest) {
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), blockSize_ - filled_));
        checksum::update(block_, rest.first(take));
        out_.append(rest.first(take));
        rest = rest.subspan(take);
        filled_ += take;
        if (filled_ == blockSize_) {
            endBlock();
        }
    }

    // Seals the whole blocks at the front of `rest` into the output's room.
    void sealWholeBlocks(std::span<const std::uint8_t>& rest) {
        std::size_t whole = rest.size() / static_cast<std::size_t>(blockSize_);
        while (whole > 0) {
            const std::span<std::uint8_t> room = out_.room(sealer_->sealedSize());
            const std::size_t count = std::min(whole, room.size() / sealer_->sealedSize());
            sealer_->seal(rest.data(), count, room.data(), image_);
            out_.commit(count * sealer_->sealedSize());
            rest = rest.subspan(count * static_cast<std::size_t>(blockSize_));
            whole -= count;
        }
    }

    checksum::Kind kind_;
    ByteOrder byteOrder_;
    std::uint64_t blockSize_;
    Output& out_;
    std::optional<BlockSealer> sealer_;
    CopyValue image_;  // the whole image's value, from the block words as they are made
    std::uint64_t filled_ = 0;
    checksum::Running block_;
};

// Copies the image in blocks of `blockSize` bytes, each followed by its
// word, and gives what this first reading saw.
Seen copyInBlocks(System& system, const OpenFile& image, const BuildRequest& request,
                  std::span<std::uint8_t> chunk, Output& out, CopyProgress& progress) {
    BlockCopy blocks(request, out);
    const std::optional<platform::IoFailure> failure =
        readImage(system, image, request, chunk, progress,
                  [&](std::span<const std::uint8_t> bytes) { blocks.add(bytes); });
    // The bytes read before a failure end their block with its word, as the
    // last block of an image does: every byte left in the file is covered by
    // a block word.
    blocks.endLastBlock();
    if (failure) {
        out.flushAndFail({Step::CopyBlocks, *failure});
    }
    return blocks.seen();
}

// The copy's buffer, the second reading's when it runs beside the copy, and
// the output's. Every buffer is made before anything is created, so that a
// run short of memory ends with nothing left behind.
class Buffers {
  public:
    explicit Buffers(bool beside) {
        try {
            read_.emplace(kChunkSize);
            if (beside) {
                second_.emplace(kChunkSize);
            }
            out_.emplace();
        } catch (const std::bad_alloc&) {
            throw BuildAbort({Step::MakeBuffers, {{}, {}, 0, "out of memory"}});
        }
    }

    std::span<std::uint8_t> chunk() { return read_->bytes(); }
    std::span<std::uint8_t> secondChunk() { return second_ ? second_->bytes() : chunk(); }
    Output& out() { return *out_; }

  private:
    std::optional<shared::AlignedBuffer> read_;
    std::optional<shared::AlignedBuffer> second_;
    std::optional<Output> out_;
};

// A directory opens on POSIX but has no bytes to give: its read fails at
// once, with the system's own word for it, and the build stops there as at
// any failed read of the image, but before anything is made.
void refuseDirectory(System& system, const OpenFile& image, const BuildRequest& request,
                     std::span<std::uint8_t> chunk, platform::FileType type) {
    if (type != platform::FileType::Directory) {
        return;
    }
    const Step step = request.blockSize > 0 ? Step::CopyBlocks : Step::Copy;
    const platform::ReadResult got = system.read(image.id(), chunk);
    if (got.status == ReadStatus::Failed) {
        throw BuildAbort({step, {"read", request.imagePath, got.error, {}}});
    }
    throw BuildAbort({step, {"read", request.imagePath, 0, "a directory"}});
}

// The upgrade file is made in the current directory whatever the image
// path says: a name that the system would read as another directory,
// a drive or a stream is refused before anything is made.
void refuseOutsideCurrentDirectory(System& system, const std::string& workingName) {
    if (!system.namesEntryOfCurrentDirectory(workingName)) {
        throw BuildAbort({Step::CreateWorking,
                          {"open", workingName, 0, "not a file name in the current directory"}});
    }
}

// The stamped name is ten bytes longer than the working name: one too long
// for the directory's file system would be found only by the rename, after
// the whole copy. It is refused before anything is made, with the system's
// error for a name too long, as the open of such a name gives it.
void refuseStampedNameTooLong(System& system, const std::string& workingName) {
    const std::string stampedName = stampedNameOf(workingName, tagOf(0, ByteOrder::Little));
    if (const ErrorCode error = system.nameLengthError(stampedName); error != 0) {
        throw BuildAbort({Step::CreateWorking, {"open", workingName, error, {}}});
    }
}

// Makes the working name a new, empty file of this run (see WorkingFile);
// only the image's own entry is never removed.
void createWorkingFile(System& system, const OpenFile& image, platform::WorkingFile& working) {
    const std::string& workingName = working.workingName();
    if (system.namesOpenFile(image.id(), workingName)) {
        throw BuildAbort({Step::CreateWorking,
                          {"open", workingName, 0, "the working name leads to the image itself"}});
    }
    if (const ErrorCode error = working.create(); error != 0) {
        throw BuildAbort({Step::CreateWorking, {"open", workingName, error, {}}});
    }
}

}  // namespace

std::string workingNameOf(const BuildRequest& request) {
    return format::workingNameOf(platform::baseName(request.imagePath), request.kind);
}

BuildResult writeUpgradeFile(System& system, const BuildRequest& request) {
    const std::string workingName = workingNameOf(request);

    OpenFile image = openImage(system, request.imagePath);
    system.adviseSequential(image.id());
    const platform::FileTypeResult type = system.typeOf(image.id());
    const bool beside = readsBeside(system, type);
    Buffers buffers(beside);
    refuseDirectory(system, image, request, buffers.chunk(), type.type);

    refuseOutsideCurrentDirectory(system, workingName);
    refuseStampedNameTooLong(system, workingName);
    // The directory's lock is held from here until the file bears its
    // stamped name; an aborted build leaves its working file as it is.
    platform::WorkingFile workingFile(system, workingName,
                                      platform::WorkingFile::IfUnfinished::Keep);
    createWorkingFile(system, image, workingFile);
    Output& out = buffers.out();
    out.writeTo(workingFile);

    Readings readings(system, request, buffers.secondChunk(), beside);
    const Seen sealed = readings.run(
        [&](CopyProgress& progress) {
            return request.blockSize > 0
                       ? copyInBlocks(system, image, request, buffers.chunk(), out, progress)
                       : copyWhole(system, image, request, buffers.chunk(), out, progress);
        },
        out);
    out.appendWord(sealed.value, request.byteOrder);
    out.flush();

    // The report gives the image bytes in the upgrade file, which both
    // readings counted: not what a look at the path says afterwards, which
    // may be another file by then, or none, or a file of the kernel's that
    // tells no size (/proc/version).
    return stampUpgradeFile(system, request, workingFile, sealed.value, sealed.length);
}

}  // namespace fwsealcode::builder
