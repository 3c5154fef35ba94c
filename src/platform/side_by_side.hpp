// SPDX-License-Identifier: MIT
// Reading an upgrade file: a range of it through a buffer, and a large file
// in parts side by side on threads, each part read through a handle and a
// buffer of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_file.hpp"
#include "platform/system.hpp"
#include "shared/aligned_buffer.hpp"

namespace fwsealcode::checker {

// The size of the one read buffer: large enough that a read costs little
// per byte, small enough that the system's copy into it and the checksum
// over it stay in the processor's nearest caches (from the page cache,
// 64 KiB reads measured faster than 128, 256 or 1024 KiB).
inline constexpr std::size_t kBufferSize = 64 * 1024;

// A check of a file from the page cache costs the system's copy of every
// byte (what `cat FILE > /dev/null` costs) and then the checksums; one
// thread pays both, one after the other. Read in parts on threads side by
// side, each part through its own handle and buffer, both costs divide (two
// parts of 1 GiB measured 0.58 of `cat`'s time, four 0.31), without any
// bytes handed between threads. Files below kPartsFrom gain too little for
// the threads and the extra opens; kMostParts keeps a check from taking
// over a machine that builds beside it.
inline constexpr std::uint64_t kPartsFrom = 16 * 1024 * 1024;
inline constexpr std::size_t kMostParts = 4;

// The end of a range that runs to the file's end, wherever that is.
inline constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0};

// A file that could not be read (or an extract that could not be written):
// the operation, the path and the system's error code.
struct IoFailure {
    std::string_view operation;  // "open", "read", "create", "write", "rename", ...
    std::string path;
    platform::ErrorCode error = 0;
    std::string reason;  // instead of the system's text, when set
};

// How the reading of a range ended: whether all of it arrived (for
// kToTheEnd: up to the file's end) or the taker had enough; a failed read.
struct RangeRead {
    bool complete = false;
    std::optional<IoFailure> failure;
};

// A file open for reading: its handle, the name it was opened by (which
// its failures name) and the buffer its reads go through.
struct Reader {
    platform::System& system;
    platform::FileId file;
    const std::string& path;
    std::span<std::uint8_t> buffer;

    // Reads [from, to) of the file, whose position is at `from`, handing
    // each piece to `take` until it returns false.
    template <typename Take>
    RangeRead read(std::uint64_t from, std::uint64_t to, Take take) const {
        for (std::uint64_t at = from; at != to;) {
            const std::span<std::uint8_t> ask = buffer.first(
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at)));
            const platform::ReadResult got = system.read(file, ask);
            at += got.count;
            if (!take(std::span<const std::uint8_t>(ask.first(got.count)))) {
                return {true, std::nullopt};
            }
            if (got.status == platform::ReadStatus::Failed) {
                return {false, IoFailure{"read", path, got.error, {}}};
            }
            if (got.status == platform::ReadStatus::EndOfFile) {
                return {to == kToTheEnd, std::nullopt};
            }
        }
        return {true, std::nullopt};
    }

    // read() from `from` on, the position moved there first.
    template <typename Take>
    RangeRead readFrom(std::uint64_t from, std::uint64_t to, Take take) const {
        if (const platform::ErrorCode error = system.seekTo(file, from); error != 0) {
            return {false, IoFailure{"read", path, error, {}}};
        }
        return read(from, to, take);
    }

    // Reads the whole file from its start, where its position is, handing
    // each piece that is not empty to `take(bytes, offset)` until it
    // returns false. A failed read is the failure.
    template <typename Take>
    std::optional<IoFailure> readAll(Take take) const {
        std::uint64_t offset = 0;
        return read(0, kToTheEnd,
                    [&](std::span<const std::uint8_t> bytes) {
                        if (bytes.empty()) {
                            return true;
                        }
                        const bool more = take(bytes, offset);
                        offset += bytes.size();
                        return more;
                    })
            .failure;
    }
};

// The readers of a large file's parts side by side: the first part's is the
// caller's, each later part's reads through a handle and buffer of its own.
class Parts {
  public:
    // Sets up `count` parts of the file `first` reads: for each part after
    // the first, the name opened again (and still naming the first's file
    // too: the same file), the handle moved to seekTo[k - 1] when given,
    // and a buffer of the first's size. None when any part cannot be set
    // up: then the file is read in one reading.
    static std::optional<Parts> open(const Reader& first, std::size_t count,
                                     std::span<const std::uint64_t> seekTo = {});

    std::size_t size() const { return later_.size() + 1; }
    // The System every part reads through, which also starts the parts'
    // work beside the caller.
    platform::System& system() const { return first_.system; }
    Reader operator[](std::size_t k) {
        if (k == 0) {
            return first_;
        }
        Handle& part = later_[k - 1];
        return Reader{first_.system, part.file->id(), first_.path, part.buffer->bytes()};
    }

  private:
    struct Handle {
        std::optional<platform::OpenFile> file;
        std::optional<shared::AlignedBuffer> buffer;
    };
    Parts(const Reader& first, std::size_t count) : first_(first), later_(count - 1) {}

    Reader first_;
    std::vector<Handle> later_;
};

// Runs job(0) .. job(count - 1) side by side: job(0) on the calling thread,
// each other started beside it through `system` (startBeside, the one way
// the tool puts work on a thread of its own), and one the system gives no
// thread on the calling thread after job(0). Returns once all have ended.
// A job may throw only std::bad_alloc: the other jobs still run to their
// end, and runSideBySide then throws it on the calling thread.
void runSideBySide(platform::System& system, std::size_t count,
                   const std::function<void(std::size_t)>& job);

}  // namespace fwsealcode::checker
