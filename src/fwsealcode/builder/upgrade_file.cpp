// SPDX-License-Identifier: MIT
#include "fwsealcode/builder/upgrade_file.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "format/stamped_name.hpp"
#include "fwsealcode/builder/block_seal.hpp"
#include "fwsealcode/builder/output.hpp"
#include "fwsealcode/builder/stamp.hpp"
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

// What a reading of the image saw: the checksum of every byte it delivered
// and how many there were. The two readings of a build must agree on both,
// or the image changed while it was being sealed.
struct Seen {
    std::uint32_t value = 0;
    std::uint64_t length = 0;

    bool operator==(const Seen&) const = default;
};

// A reading that runs its checksum over the bytes as they come.
struct Reading {
    checksum::Running sum;
    std::uint64_t length = 0;

    explicit Reading(checksum::Kind kind) : sum(checksum::start(kind)) {}

    void add(std::span<const std::uint8_t> bytes) {
        checksum::update(sum, bytes);
        length += bytes.size();
    }

    [[nodiscard]] Seen seen() const { return {checksum::finish(sum), length}; }
};

// How far the copy has read, for a second reading beside it, which keeps
// kLag bytes behind: it then reads bytes the copy brought into the
// processor's shared cache moments before, instead of fetching every byte
// from memory a second time while the copy fetches its own (on three
// processors, 256 MiB: 1.08x cp kept 1 MiB behind, 1.25x at 16 MiB, 1.29x
// running free). Only the second reading ever waits, and never once the
// copy has ended, or before it has begun (a second reading that runs first
// runs through). A build that stops (a failed copy) says so here too, and
// the second reading ends at its next look: every wait ends on a change
// made and told under the mutex, never on a thread's stop request alone,
// whose wake-up MinGW's threads under Wine now and then lose, which left
// the run waiting for ever with the directory's lock held.
class CopyProgress {
  public:
    static constexpr std::uint64_t kLag = std::uint64_t{1} << 20;

    void begin() {
        const std::lock_guard lock(mutex_);
        begun_ = true;
    }
    void reached(std::uint64_t bytes) {
        bool wake = false;
        {
            const std::lock_guard lock(mutex_);
            at_ = bytes;
            wake = waiting_ && at_ >= wanted_;
        }
        // Only the read that lets the waiting second reading on wakes it.
        if (wake) {
            changed_.notify_one();
        }
    }
    // The copy has ended: the second reading reads on to the image's end.
    void end() { tell(ended_); }
    // The build stops: the second reading ends, waiting or not.
    void stop() { tell(stopped_); }
    // Gives false once the build has stopped. Returns at once while the
    // copy is kLag bytes past `bytes` (or has ended, or not begun); else
    // waits until it is twice that far ahead, so that each wait lets the
    // second reading on for kLag bytes, or until the copy ends or the build
    // stops.
    [[nodiscard]] bool waitBeyond(std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        if (!stopped_ && begun_ && !ended_ && at_ < bytes + kLag) {
            wanted_ = bytes + 2 * kLag;
            waiting_ = true;
            changed_.wait(lock, [&] { return stopped_ || ended_ || at_ >= wanted_; });
            waiting_ = false;
        }
        return !stopped_;
    }

  private:
    // Sets `flag` and wakes the second reading, both under the mutex: the
    // wake-up can then come neither before the wait begins nor after the
    // progress is gone.
    void tell(bool& flag) {
        const std::lock_guard lock(mutex_);
        flag = true;
        changed_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool begun_ = false;
    bool ended_ = false;
    bool stopped_ = false;
    bool waiting_ = false;
    std::uint64_t at_ = 0;
    std::uint64_t wanted_ = 0;
};

// Copies the image whole, through `chunk`, and gives what this first reading
// saw. The bytes pass through the program so that their checksum comes from
// exactly what was written.
Seen copyWhole(System& system, const OpenFile& image, const BuildRequest& request,
               std::span<std::uint8_t> chunk, Output& out, CopyProgress& progress) {
    Reading first(request.kind);
    for (;;) {
        const platform::ReadResult got = system.read(image.id(), chunk);
        first.add(chunk.first(got.count));
        progress.reached(first.length);
        out.append(chunk.first(got.count));
        if (got.status == ReadStatus::EndOfFile) {
            return first.seen();
        }
        if (got.status == ReadStatus::Failed) {
            out.flushAndFail({Step::Copy, "read", request.imagePath, got.error, {}});
        }
    }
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
    std::uint64_t read = 0;
    for (;;) {
        const platform::ReadResult got = system.read(image.id(), chunk);
        read += got.count;
        progress.reached(read);
        blocks.add(chunk.first(got.count));
        if (got.status == ReadStatus::EndOfFile) {
            break;
        }
        if (got.status == ReadStatus::Failed) {
            // The bytes read before the failure end their block with its word,
            // as the last block of an image does: every byte left in the file
            // is covered by a block word.
            blocks.endLastBlock();
            out.flushAndFail({Step::CopyBlocks, "read", request.imagePath, got.error, {}});
        }
    }
    blocks.endLastBlock();
    return blocks.seen();
}

// The second, fresh reading of the image, which gives the trailing word:
// through a handle of its own, the name opened again. It runs on a thread
// of its own beside the copy, or after it; either way what it met is told
// only once the copy has ended, so that a failing copy is what the build
// reports, as when one reading follows the other.
struct SecondReading {
    std::optional<OpenFile> image;  // closed before the working file, as opened after it
    std::optional<Seen> seen;
    std::optional<BuildFailure> failure;
};

void readAgain(System& system, const BuildRequest& request, std::span<std::uint8_t> chunk,
               SecondReading& into, CopyProgress& copy) {
    try {
        const platform::OpenResult opened = system.openForReading(request.imagePath);
        if (opened.error != 0) {
            into.failure = BuildFailure{Step::Reopen, "open", request.imagePath, opened.error, {}};
            return;
        }
        into.image.emplace(system, opened.file);
        system.adviseSequential(opened.file);
        Reading again(request.kind);
        // A stop comes only from a build that failed, whose failure is told.
        for (;;) {
            if (!copy.waitBeyond(again.length)) {
                return;
            }
            const platform::ReadResult got = system.read(opened.file, chunk);
            again.add(chunk.first(got.count));
            if (got.status == ReadStatus::EndOfFile) {
                into.seen = again.seen();
                return;
            }
            if (got.status == ReadStatus::Failed) {
                into.failure = BuildFailure{Step::Reread, "read", request.imagePath, got.error, {}};
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        // Only the failure's copy of the path asks for memory.
        into.failure = BuildFailure{Step::Reread, {}, {}, 0, "out of memory"};
    }
}

// The build's two readings of the image: the copy, and the second reading
// beside it or after it.
class Readings {
  public:
    // Starts the second reading beside the copy, or leaves it for after it.
    Readings(System& system, const BuildRequest& request, std::span<std::uint8_t> againChunk,
             bool beside)
        : system_(system), request_(request), againChunk_(againChunk) {
        if (beside) {
            reader_ = system.startBeside([this] { readSecond(); });
        }
    }
    Readings(const Readings&) = delete;
    Readings& operator=(const Readings&) = delete;
    // On every way out, a failed copy's included, the second reading is told
    // the build stops, before its handle waits for it to end: the handle
    // only joins, so a second reading waiting for a copy that failed would
    // otherwise keep the run, and the directory's lock, for ever.
    ~Readings() { progress_.stop(); }

    // Copies the image through `chunk` and gives what both readings saw:
    // the trailing word and the count of image bytes, once the second
    // reading has seen the bytes the copy saw.
    Seen copyAndReadAgain(const OpenFile& image, std::span<std::uint8_t> chunk, Output& out) {
        progress_.begin();
        const Seen first = request_.blockSize > 0
                               ? copyInBlocks(system_, image, request_, chunk, out, progress_)
                               : copyWhole(system_, image, request_, chunk, out, progress_);
        // The copy reaches the file before the second reading is told, so that
        // a failing second open or reading leaves the whole copy behind.
        out.flush();
        progress_.end();
        if (reader_) {
            reader_->wait();
        } else {
            readSecond();
        }
        if (again_.failure) {
            throw BuildAbort(std::move(*again_.failure));
        }
        // A trailing word from a reading that saw other bytes than the copy
        // would stamp a file that does not verify: an image being rebuilt, or a
        // pipe whose second reading is empty.
        if (again_.seen != first) {
            throw BuildAbort({Step::Reread, "read", request_.imagePath, 0,
                              "the image changed between its two readings"});
        }
        return *again_.seen;
    }

  private:
    void readSecond() { readAgain(system_, request_, againChunk_, again_, progress_); }

    System& system_;
    const BuildRequest& request_;
    std::span<std::uint8_t> againChunk_;
    SecondReading again_;
    CopyProgress progress_;
    // Made after `again_` and `progress_`, so it is waited for before the
    // second handle closes and the progress goes, on every way out.
    std::unique_ptr<platform::Beside> reader_;
};

// The second reading runs beside the copy when a second processor can
// take it: the build then costs about one reading and one writing of
// the image, as a copy does. Only a file of bytes reads the same twice
// at once; a FIFO or a device is read once and then again, as before,
// and its empty second reading stops the build.
bool readsBeside(System& system, const platform::FileTypeResult& type) {
    return type.error == 0 && type.type == platform::FileType::Regular &&
           system.processorCount() >= 2;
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
                again_.emplace(kChunkSize);
            }
            out_.emplace();
        } catch (const std::bad_alloc&) {
            throw BuildAbort({Step::MakeBuffers, {}, {}, 0, "out of memory"});
        }
    }

    std::span<std::uint8_t> chunk() { return read_->bytes(); }
    std::span<std::uint8_t> againChunk() { return again_ ? again_->bytes() : chunk(); }
    Output& out() { return *out_; }

  private:
    std::optional<shared::AlignedBuffer> read_;
    std::optional<shared::AlignedBuffer> again_;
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
        throw BuildAbort({step, "read", request.imagePath, got.error, {}});
    }
    throw BuildAbort({step, "read", request.imagePath, 0, "a directory"});
}

// The upgrade file is made in the current directory whatever the image
// path says: a name that the system would read as another directory,
// a drive or a stream is refused before anything is made.
void refuseOutsideCurrentDirectory(System& system, const std::string& workingName) {
    if (!system.namesEntryOfCurrentDirectory(workingName)) {
        throw BuildAbort({Step::CreateWorking, "open", workingName, 0,
                          "not a file name in the current directory"});
    }
}

// The stamped name is ten bytes longer than the working name: one too long
// for the directory's file system would be found only by the rename, after
// the whole copy. It is refused before anything is made, with the system's
// error for a name too long, as the open of such a name gives it.
void refuseStampedNameTooLong(System& system, const std::string& workingName) {
    const std::string stampedName = stampedNameOf(workingName, tagOf(0, ByteOrder::Little));
    if (const ErrorCode error = system.nameLengthError(stampedName); error != 0) {
        throw BuildAbort({Step::CreateWorking, "open", workingName, error, {}});
    }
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
    return format::workingNameOf(shared::baseName(request.imagePath), request.kind);
}

BuildResult writeUpgradeFile(System& system, const BuildRequest& request) {
    const std::string workingName = workingNameOf(request);

    OpenFile image = openImage(system, request.imagePath, Step::OpenImage);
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

    Readings readings(system, request, buffers.againChunk(), beside);
    const Seen sealed = readings.copyAndReadAgain(image, buffers.chunk(), out);
    out.appendWord(sealed.value, request.byteOrder);
    out.flush();

    // The report gives the image bytes in the upgrade file, which both
    // readings counted: not what a look at the path says afterwards, which
    // may be another file by then, or none, or a file of the kernel's that
    // tells no size (/proc/version).
    return stampUpgradeFile(system, request, workingFile, sealed.value, sealed.length);
}

}  // namespace fwsealcode::builder
