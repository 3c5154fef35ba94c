// SPDX-License-Identifier: MIT
// Reading a range of a file through a buffer, for both programs: each piece
// handed to a taker as it arrives, a failed read said as a failed
// operation on the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/io_failure.hpp"
#include "platform/system.hpp"

namespace fwsealcode::platform {

// The end of a range that runs to the file's end, wherever that is.
inline constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0};

// How the reading of a range ended: whether all of it arrived (for
// kToTheEnd: up to the file's end) or the taker had enough; a failed read.
struct RangeRead {
    bool complete = false;
    std::optional<IoFailure> failure;
};

// A file open for reading: its handle, the name it was opened by (which
// its failures name) and the buffer its reads go through.
struct Reader {
    System& system;
    FileId file;
    const std::string& path;
    std::span<std::uint8_t> buffer;

    // Reads [from, to) of the file, whose position is at `from`, handing
    // each piece to `take` until it returns false.
    template <typename Take>
    RangeRead read(std::uint64_t from, std::uint64_t to, Take take) const {
        for (std::uint64_t at = from; at != to;) {
            const std::span<std::uint8_t> ask = buffer.first(
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at)));
            const ReadResult got = system.read(file, ask);
            at += got.count;
            if (!take(std::span<const std::uint8_t>(ask.first(got.count)))) {
                return {true, std::nullopt};
            }
            if (got.status == ReadStatus::Failed) {
                return {false, IoFailure{"read", path, got.error, {}}};
            }
            if (got.status == ReadStatus::EndOfFile) {
                return {to == kToTheEnd, std::nullopt};
            }
        }
        return {true, std::nullopt};
    }

    // read() from `from` on, the position moved there first.
    template <typename Take>
    RangeRead readFrom(std::uint64_t from, std::uint64_t to, Take take) const {
        if (const ErrorCode error = system.seekTo(file, from); error != 0) {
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

}  // namespace fwsealcode::platform
