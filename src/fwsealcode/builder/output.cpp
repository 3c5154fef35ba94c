// SPDX-License-Identifier: MIT
#include "fwsealcode/builder/output.hpp"

#include <algorithm>
#include <utility>

namespace fwsealcode::builder {

Output::Output() : buffer_(kChunkSize) {}

void Output::append(std::span<const std::uint8_t> bytes) {
    const std::span<std::uint8_t> gathered = buffer_.bytes();
    if (used_ + bytes.size() > gathered.size()) {
        flush();
    }
    // Nothing may be pending when a run goes out on its own, or it would
    // overtake the bytes before it.
    if (used_ == 0 && bytes.size() >= gathered.size() / 2) {
        writeNow(bytes);
        return;
    }
    std::copy(bytes.begin(), bytes.end(), gathered.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += bytes.size();
}

void Output::appendWord(std::uint32_t word, ByteOrder order) {
    const format::Word bytes = encodeWord(word, order);
    append(bytes);
}

std::span<std::uint8_t> Output::room(std::size_t atLeast) {
    if (buffer_.bytes().size() - used_ < atLeast) {
        flush();
    }
    return buffer_.bytes().subspan(used_);
}

void Output::flush() {
    if (used_ > 0) {
        const std::size_t pending = std::exchange(used_, 0);
        writeNow(buffer_.bytes().first(pending));
    }
}

void Output::flushAndFail(BuildFailure failure) {
    flush();
    throw BuildAbort(std::move(failure));
}

void Output::writeNow(std::span<const std::uint8_t> bytes) {
    if (const platform::ErrorCode error = file_->write(bytes); error != 0) {
        throw BuildAbort({Step::WriteWorking, {"write", file_->workingName(), error, {}}});
    }
}

}  // namespace fwsealcode::builder
