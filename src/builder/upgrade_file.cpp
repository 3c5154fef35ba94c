// SPDX-License-Identifier: MIT
#include "builder/upgrade_file.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>
#include <span>

#include "builder/block_seal.hpp"
#include "builder/output.hpp"
#include "builder/stamp.hpp"
#include "platform/open_file.hpp"
#include "platform/working_file.hpp"
#include "shared/aligned_buffer.hpp"
#include "shared/base_name.hpp"

namespace fwsealcode::builder {
namespace {

using platform::ErrorCode;
using platform::OpenFile;
using platform::ReadStatus;
using platform::System;

OpenFile openImage(System& system, const std::string& imagePath, Step step) {
    const platform::OpenResult opened = system.openForReading(imagePath);
    if (opened.error != 0) {
        throw BuildAbort({step, "open", imagePath, opened.error, {}});
    }
    return OpenFile(system, opened.file);
}

// What one reading of the image gave: the checksum of every byte it
// delivered and how many there were. The two readings of a build must agree
// on both, or the image changed while it was being sealed.
struct Reading {
    checksum::Running sum;
    std::uint64_t length = 0;

    explicit Reading(checksum::Kind kind) : sum(checksum::start(kind)) {}

    void add(std::span<const std::uint8_t> bytes) {
        checksum::update(sum, bytes);
        length += bytes.size();
    }

    [[nodiscard]] bool agreesWith(const Reading& other) const {
        return length == other.length && checksum::finish(sum) == checksum::finish(other.sum);
    }
};

// Copies the image whole, through `chunk`, and gives what this first reading
// saw. The bytes pass through the program so that their checksum comes from
// exactly what was written.
Reading copyWhole(System& system, const OpenFile& image, const BuildRequest& request,
                  std::span<std::uint8_t> chunk, Output& out) {
    Reading first(request.kind);
    for (;;) {
        const platform::ReadResult got = system.read(image.id(), chunk);
        first.add(chunk.first(got.count));
        out.append(chunk.first(got.count));
        if (got.status == ReadStatus::EndOfFile) {
            return first;
        }
        if (got.status == ReadStatus::Failed) {
            out.flushAndFail({Step::Copy, "read", request.imagePath, got.error, {}});
        }
    }
}

// Copies the image in blocks of `blockSize` bytes, each followed by its
// word, and gives what this first reading saw. Every block but the last is
// filled to `blockSize` bytes, however the reads deliver them.
Reading copyInBlocks(System& system, const OpenFile& image, const BuildRequest& request,
                     std::span<std::uint8_t> chunk, Output& out) {
    const std::uint64_t blockSize = request.blockSize;
    // Blocks up to kLargestSealedBlock that lie whole in a read are sealed in
    // one pass, straight into the output; only a block that reads cut apart
    // runs through a running checksum.
    std::optional<BlockSealer> sealer;
    if (blockSize <= kLargestSealedBlock) {
        sealer.emplace(request.kind, request.byteOrder, static_cast<std::size_t>(blockSize));
    }
    Reading first(request.kind);
    std::uint64_t filled = 0;
    checksum::Running block = checksum::start(request.kind);
    const auto endBlock = [&] {
        out.appendWord(checksum::finish(block), request.byteOrder);
        block = checksum::start(request.kind);
        filled = 0;
    };
    // Adds the front of `rest` to the block under way, up to its end.
    const auto addToBlock = [&](std::span<const std::uint8_t>& rest) {
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), blockSize - filled));
        checksum::update(block, rest.first(take));
        out.append(rest.first(take));
        rest = rest.subspan(take);
        filled += take;
        if (filled == blockSize) {
            endBlock();
        }
    };
    for (;;) {
        const platform::ReadResult got = system.read(image.id(), chunk);
        // The whole-image value runs over each read at once, apart from the
        // blocks: one more pass over bytes in cache, however small the blocks.
        first.add(chunk.first(got.count));
        std::span<const std::uint8_t> rest = chunk.first(got.count);
        if (filled > 0) {
            addToBlock(rest);
        }
        if (sealer) {
            std::size_t whole = rest.size() / static_cast<std::size_t>(blockSize);
            while (whole > 0) {
                const std::span<std::uint8_t> room = out.room(sealer->sealedSize());
                const std::size_t count = std::min(whole, room.size() / sealer->sealedSize());
                sealer->seal(rest.data(), count, room.data());
                out.commit(count * sealer->sealedSize());
                rest = rest.subspan(count * static_cast<std::size_t>(blockSize));
                whole -= count;
            }
        }
        while (!rest.empty()) {
            addToBlock(rest);
        }
        if (got.status == ReadStatus::EndOfFile) {
            break;
        }
        if (got.status == ReadStatus::Failed) {
            // The bytes read before the failure end their block with its word,
            // as the last block of an image does: every byte left in the file
            // is covered by a block word.
            if (filled > 0) {
                endBlock();
            }
            out.flushAndFail({Step::CopyBlocks, "read", request.imagePath, got.error, {}});
        }
    }
    if (filled > 0) {
        endBlock();
    }
    return first;
}

// The second, fresh reading of the image, which gives the trailing word.
Reading readAgain(System& system, const OpenFile& image, const BuildRequest& request,
                  std::span<std::uint8_t> chunk) {
    Reading again(request.kind);
    for (;;) {
        const platform::ReadResult got = system.read(image.id(), chunk);
        again.add(chunk.first(got.count));
        if (got.status == ReadStatus::EndOfFile) {
            return again;
        }
        if (got.status == ReadStatus::Failed) {
            throw BuildAbort({Step::Reread, "read", request.imagePath, got.error, {}});
        }
    }
}

// A directory opens on POSIX but has no bytes to give: its read fails at
// once, with the system's own word for it, and the build stops there as at
// any failed read of the image, but before anything is made.
void refuseDirectory(System& system, const OpenFile& image, const BuildRequest& request,
                     std::span<std::uint8_t> chunk) {
    if (system.typeOf(image.id()).type != platform::FileType::Directory) {
        return;
    }
    const Step step = request.blockSize > 0 ? Step::CopyBlocks : Step::Copy;
    const platform::ReadResult got = system.read(image.id(), chunk);
    if (got.status == ReadStatus::Failed) {
        throw BuildAbort({step, "read", request.imagePath, got.error, {}});
    }
    throw BuildAbort({step, "read", request.imagePath, 0, "a directory"});
}

// Makes the working name a new, empty file of this run (see WorkingFile);
// only the image's own entry is never removed.
void createWorkingFile(System& system, const OpenFile& image, platform::WorkingFile& working) {
    const std::string& workingName = working.workingName();
    if (system.namesOpenFile(image.id(), workingName)) {
        throw BuildAbort({Step::CreateWorking, "open", workingName, 0,
                          "the working name leads to the image itself"});
    }
    if (const ErrorCode error = working.create(); error != 0) {
        throw BuildAbort({Step::CreateWorking, "open", workingName, error, {}});
    }
}

}  // namespace

std::string workingNameOf(const BuildRequest& request) {
    return shared::baseName(request.imagePath) + "." + std::string(checksum::nameOf(request.kind));
}

BuildResult writeUpgradeFile(System& system, const BuildRequest& request) {
    const std::string workingName = workingNameOf(request);

    OpenFile image = openImage(system, request.imagePath, Step::OpenImage);
    system.adviseSequential(image.id());

    // Every buffer is made before anything is created, so that a run short
    // of memory ends with nothing left behind.
    std::optional<shared::AlignedBuffer> readBuffer;
    std::optional<Output> out;
    try {
        readBuffer.emplace(kChunkSize);
        out.emplace();
    } catch (const std::bad_alloc&) {
        throw BuildAbort({Step::MakeBuffers, {}, {}, 0, "out of memory"});
    }
    const std::span<std::uint8_t> chunk = readBuffer->bytes();
    refuseDirectory(system, image, request, chunk);

    // The upgrade file is made in the current directory whatever the image
    // path says: a name that the system would read as another directory,
    // a drive or a stream is refused before anything is made.
    if (!system.namesEntryOfCurrentDirectory(workingName)) {
        throw BuildAbort({Step::CreateWorking, "open", workingName, 0,
                          "not a file name in the current directory"});
    }
    // The directory's lock is held from here until the file bears its
    // stamped name; an aborted build leaves its working file as it is.
    platform::WorkingFile workingFile(system, workingName,
                                      platform::WorkingFile::IfUnfinished::Keep);
    createWorkingFile(system, image, workingFile);
    out->writeTo(workingFile);
    const Reading first = request.blockSize > 0 ? copyInBlocks(system, image, request, chunk, *out)
                                                : copyWhole(system, image, request, chunk, *out);
    // The copy reaches the file before the image is opened again, so that a
    // failing second open or reading leaves the whole copy behind.
    out->flush();

    OpenFile imageAgain = openImage(system, request.imagePath, Step::Reopen);
    system.adviseSequential(imageAgain.id());
    const Reading again = readAgain(system, imageAgain, request, chunk);
    // A trailing word from a reading that saw other bytes than the copy
    // would stamp a file that does not verify: an image being rebuilt, or a
    // pipe whose second reading is empty.
    if (!again.agreesWith(first)) {
        throw BuildAbort({Step::Reread, "read", request.imagePath, 0,
                          "the image changed between its two readings"});
    }
    const std::uint32_t trailingWord = checksum::finish(again.sum);
    out->appendWord(trailingWord, request.byteOrder);
    out->flush();

    return stampUpgradeFile(system, request, workingFile, trailingWord);
}

}  // namespace fwsealcode::builder
