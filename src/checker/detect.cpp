// SPDX-License-Identifier: MIT
#include "checker/detect.hpp"

#include <array>
#include <utility>

#include "fwseal_verify.h"
#include "platform/open_file.hpp"

namespace fwsealcode::checker {
namespace {

// The CRC-32 register of each byte value alone, for the byte-at-a-time
// running CRC of the first pass (which needs the CRC after every byte).
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
        }
        table[n] = c;
    }
    return table;
}();

std::uint32_t byteSwapped(std::uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xFF00U) | ((w << 8) & 0xFF0000U) | (w << 24);
}

constexpr std::array<checksum::Kind, 2> kKinds{checksum::Kind::Sum32, checksum::Kind::Crc32};

}  // namespace

void PrefixScan::feed(std::span<const std::uint8_t> bytes,
                      const std::function<void(const Candidate&)>& found) {
    // Offsets past L - 4 have no word after them.
    for (const std::uint8_t b : bytes) {
        window_ = (window_ >> 8) | (std::uint32_t{b} << 24);
        ++seen_;
        if (seen_ < 4) {
            continue;
        }
        const std::uint64_t offset = seen_ - 4;
        if (offset + 4 <= fileLength_) {
            const std::uint32_t crc = ~crc_;
            const std::uint32_t swapped = byteSwapped(window_);
            if (sum_ == window_ || sum_ == swapped || crc == window_ || crc == swapped) {
                at(offset, window_, found);
            }
        }
        const std::uint32_t oldest = window_ & 0xFFU;
        sum_ += oldest;
        crc_ = (crc_ >> 8) ^ kCrcTable[(crc_ ^ oldest) & 0xFFU];
    }
}

void PrefixScan::at(std::uint64_t offset, std::uint32_t word,
                    const std::function<void(const Candidate&)>& found) const {
    const std::uint64_t length = fileLength_;
    // The block sizes a first word at `offset` stands for, besides the image
    // whole (offset L - 4): 0 to 0 when none.
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    if (length == 4) {
        from = 1;  // no image: every block size gives the same four bytes
        to = kBlockMax;
    } else if (length >= 9 && offset == length - 8) {
        // One block holding the whole image: every size from its length on.
        if (offset <= kBlockMax) {
            from = static_cast<std::uint32_t>(offset);
            to = kBlockMax;
        }
    } else if (length >= 9 && offset >= 1 && offset < length - 8 && offset <= kBlockMax) {
        // Two blocks or more: the length must be one that blocks of this
        // size give, with an image longer than one block.
        fwsv_length image = 0;
        if (fwsv_image_length(static_cast<std::uint32_t>(offset), length, &image) == FWSV_OK &&
            image > offset) {
            from = to = static_cast<std::uint32_t>(offset);
        }
    }
    const bool whole = offset + 4 == length;
    const std::uint32_t sums[2] = {sum_, ~crc_};
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        for (const bool big : {false, true}) {
            if (sums[k] != (big ? byteSwapped(word) : word)) {
                continue;
            }
            if (whole) {
                found(Candidate{Layout{kKinds[k], big, 0}, 0});
            }
            if (from != 0) {
                found(Candidate{Layout{kKinds[k], big, from}, to});
            }
        }
    }
}

void RangeMerger::add(const Detection& detection) {
    for (Detection& pending : pending_) {
        if (pending.kind == detection.kind && pending.bigEndian == detection.bigEndian) {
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

std::string optionsText(const Detection& detection) {
    std::string text = "-t ";
    text += checksum::nameOf(detection.kind);
    text += detection.bigEndian ? " -e big -s " : " -e little -s ";
    text += std::to_string(detection.blockFrom);
    if (detection.blockTo != detection.blockFrom) {
        text += "..";
        text += std::to_string(detection.blockTo);
    }
    return text;
}

namespace {

// One batch of candidates, checked whole by the library in one pass.
std::optional<IoFailure> checkBatch(platform::System& system, const std::string& path,
                                    std::uint64_t length, std::span<std::uint8_t> buffer,
                                    const std::vector<Candidate>& batch,
                                    const std::function<void(const Candidate&)>& verified) {
    struct Live {
        fwsv_verifier verifier;
        fwsv_status status;
    };
    std::vector<Live> live(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const fwsv_params params = paramsOf(batch[i].layout, length);
        live[i].status = fwsv_begin(&live[i].verifier, &params);
    }
    const platform::OpenResult opened = system.openForReading(path);
    if (opened.error != 0) {
        return IoFailure{"open", path, opened.error, {}};
    }
    platform::OpenFile file(system, opened.file);
    system.adviseSequential(file.id());
    for (;;) {
        const platform::ReadResult got = system.read(file.id(), buffer);
        for (Live& one : live) {
            std::size_t used = 0;
            while (used < got.count && one.status < FWSV_ERR_PARAM) {
                std::size_t taken = 0;
                one.status =
                    fwsv_feed(&one.verifier, buffer.data() + used, got.count - used, &taken);
                used += taken;
            }
        }
        if (got.status == platform::ReadStatus::Failed) {
            return IoFailure{"read", path, got.error, {}};
        }
        if (got.status == platform::ReadStatus::EndOfFile) {
            break;
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (fwsv_finish(&live[i].verifier) == FWSV_OK) {
            verified(batch[i]);
        }
    }
    return std::nullopt;
}

}  // namespace

DetectResult detectFile(platform::System& system, const std::string& path,
                        std::span<std::uint8_t> buffer,
                        const std::function<void(const Detection&)>& found) {
    DetectResult result;
    const platform::OpenResult opened = system.openForReading(path);
    if (opened.error != 0) {
        result.failure = IoFailure{"open", path, opened.error, {}};
        return result;
    }
    platform::OpenFile file(system, opened.file);
    const platform::SizeResult size = system.fileSize(path);
    if (size.error != 0) {
        result.failure = IoFailure{"open", path, size.error, {}};
        return result;
    }
    const auto length = static_cast<std::uint64_t>(size.size);
    system.adviseSequential(file.id());

    // The first pass reads through one half of the buffer, the checks of the
    // candidates through the other.
    const std::size_t half = buffer.size() > 1 ? buffer.size() / 2 : 1;
    const std::span<std::uint8_t> scanBuffer = buffer.first(half);
    const std::span<std::uint8_t> checkBuffer = buffer.size() > 1 ? buffer.subspan(half) : buffer;

    RangeMerger merger([&](const Detection& d) {
        ++result.count;
        found(d);
    });
    const auto verified = [&](const Candidate& c) {
        merger.add(Detection{c.layout.kind, c.layout.bigEndian, c.layout.blockSize, c.blockTo});
    };
    std::vector<Candidate> batch;
    batch.reserve(kCandidateBatch);
    PrefixScan scan(length);
    const auto flush = [&]() -> std::optional<IoFailure> {
        if (batch.empty()) {
            return std::nullopt;
        }
        auto failure = checkBatch(system, path, length, checkBuffer, batch, verified);
        batch.clear();
        return failure;
    };
    std::optional<IoFailure> failure;
    const auto candidate = [&](const Candidate& c) {
        if (failure) {
            return;
        }
        batch.push_back(c);
        if (batch.size() == kCandidateBatch) {
            failure = flush();
        }
    };
    for (;;) {
        const platform::ReadResult got = system.read(file.id(), scanBuffer);
        scan.feed(scanBuffer.first(got.count), candidate);
        if (failure) {
            result.failure = failure;
            return result;
        }
        if (got.status == platform::ReadStatus::Failed) {
            result.failure = IoFailure{"read", path, got.error, {}};
            return result;
        }
        if (got.status == platform::ReadStatus::EndOfFile) {
            break;
        }
    }
    if (auto last = flush()) {
        result.failure = last;
        return result;
    }
    merger.finish();
    return result;
}

}  // namespace fwsealcode::checker
