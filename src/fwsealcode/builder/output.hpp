// SPDX-License-Identifier: MIT
// The upgrade file's bytes on their way to the working file, gathered into
// large writes.
//
// Blocks and words come in small pieces; they are gathered in a buffer of
// kChunkSize bytes, and runs of at least half that go out as they are, so
// every byte is copied at most once, while still in cache. The buffer is made
// with the Output, before the working file exists, so a lack of memory leaves
// nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fwsealcode/builder/outcome.hpp"
#include "fwsealcode/builder/words.hpp"
#include "platform/system.hpp"
#include "platform/working_file.hpp"
#include "shared/aligned_buffer.hpp"

namespace fwsealcode::builder {

// Bytes the copy moves at a time. Memory stays at a few of these whatever the
// image and the block size are.
inline constexpr std::size_t kChunkSize = std::size_t{1} << 18;

class Output {
  public:
    Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The working file, once it has been created.
    void writeTo(platform::WorkingFile& workingFile) { file_ = &workingFile; }

    void append(std::span<const std::uint8_t> bytes);
    void appendWord(std::uint32_t word, ByteOrder order);
    // Room at the end of the gathered bytes for a caller to fill in place: at
    // least `atLeast` bytes (at most kChunkSize), after writing what is
    // gathered if there is less. commit() then counts what was filled.
    std::span<std::uint8_t> room(std::size_t atLeast);
    void commit(std::size_t filled) { used_ += filled; }
    // Writes what is gathered; a failed write aborts the build.
    void flush();
    // Stops the build with `failure` after the bytes gathered so far reached
    // the file: what was read before a fault is never lost.
    [[noreturn]] void flushAndFail(BuildFailure failure);

  private:
    void writeNow(std::span<const std::uint8_t> bytes);

    platform::WorkingFile* file_ = nullptr;
    shared::AlignedBuffer buffer_;
    std::size_t used_ = 0;  // bytes gathered at the front of buffer_
};

}  // namespace fwsealcode::builder
