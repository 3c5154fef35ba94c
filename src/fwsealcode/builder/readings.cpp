// SPDX-License-Identifier: MIT
#include "fwsealcode/builder/readings.hpp"

#include <new>
#include <utility>

namespace fwsealcode::builder {
namespace {

using platform::ReadStatus;
using platform::System;

void readSecondTime(System& system, const BuildRequest& request, std::span<std::uint8_t> chunk,
                    SecondReading& into, CopyProgress& copy) {
    try {
        const platform::OpenResult opened = system.openForReading(request.imagePath);
        if (opened.error != 0) {
            into.failure = BuildFailure{Step::Reopen, "open", request.imagePath, opened.error, {}};
            return;
        }
        into.image.emplace(system, opened.file);
        system.adviseSequential(opened.file);
        Reading second(request.kind);
        // A stop comes only from a build that failed, whose failure is told.
        for (;;) {
            if (!copy.waitBeyond(second.length)) {
                return;
            }
            const platform::ReadResult got = system.read(opened.file, chunk);
            second.add(chunk.first(got.count));
            if (got.status == ReadStatus::EndOfFile) {
                into.seen = second.seen();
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

}  // namespace

bool readsBeside(System& system, const platform::FileTypeResult& type) {
    return type.error == 0 && type.type == platform::FileType::Regular &&
           system.processorCount() >= 2;
}

Seen Readings::copyAndReadSecond(const std::function<Seen(CopyProgress& progress)>& copy,
                                 Output& out) {
    progress_.begin();
    const Seen first = copy(progress_);
    // The copy reaches the file before the second reading is told, so that
    // a failing second open or reading leaves the whole copy behind.
    out.flush();
    progress_.end();
    if (besideCopy_) {
        besideCopy_->wait();
    } else {
        readSecond();
    }
    if (second_.failure) {
        throw BuildAbort(std::move(*second_.failure));
    }
    // A trailing word from a reading that saw other bytes than the copy
    // would stamp a file that does not verify: an image being rebuilt, or a
    // pipe whose second reading is empty.
    if (second_.seen != first) {
        throw BuildAbort({Step::Reread, "read", request_.imagePath, 0,
                          "the image changed between its two readings"});
    }
    return *second_.seen;
}

void Readings::readSecond() {
    readSecondTime(system_, request_, secondChunk_, second_, progress_);
}

}  // namespace fwsealcode::builder
