// SPDX-License-Identifier: MIT
#include "fwsealcode/builder/readings.hpp"

#include <new>
#include <utility>

#include "platform/reader.hpp"

namespace fwsealcode::builder {
namespace {

using platform::System;

void runSecondReading(System& system, const BuildRequest& request, std::span<std::uint8_t> chunk,
                      SecondReading& into, CopyProgress& copy) {
    try {
        const platform::OpenResult opened = system.openForReading(request.imagePath);
        if (opened.error != 0) {
            into.failure =
                BuildFailure{Step::SecondOpen, {"open", request.imagePath, opened.error, {}}};
            return;
        }
        into.image.emplace(system, opened.file);
        system.adviseSequential(opened.file);
        Reading second(request.kind);
        // Before each read, the first one included, the copy is let get far
        // enough ahead (CopyProgress). A stop comes only from a build that
        // failed, whose failure is told.
        bool stopped = !copy.waitBeyond(0);
        if (stopped) {
            return;
        }
        const platform::Reader reader{system, opened.file, request.imagePath, chunk};
        platform::RangeRead read =
            reader.read(0, platform::kToTheEnd, [&](std::span<const std::uint8_t> bytes) {
                second.add(bytes);
                stopped = !copy.waitBeyond(second.length);
                return !stopped;
            });
        if (read.failure) {
            into.failure = BuildFailure{Step::SecondRead, std::move(*read.failure)};
        } else if (!stopped) {
            into.seen = second.seen();
        }
    } catch (const std::bad_alloc&) {
        // Only the failure's copy of the path asks for memory.
        into.failure = BuildFailure{Step::SecondRead, {{}, {}, 0, "out of memory"}};
    }
}

}  // namespace

bool readsBeside(System& system, const platform::FileTypeResult& type) {
    return type.error == 0 && type.type == platform::FileType::Regular &&
           system.processorCount() >= 2;
}

Seen Readings::run(const std::function<Seen(CopyProgress& progress)>& copy, Output& out) {
    progress_.begin();
    const Seen first = copy(progress_);
    // The copy reaches the file before the second reading is told, so that
    // a failing second open or reading leaves the whole copy behind.
    out.flush();
    progress_.end();
    if (secondBeside_) {
        secondBeside_->wait();
    } else {
        runSecond();
    }
    if (second_.failure) {
        throw BuildAbort(std::move(*second_.failure));
    }
    // A trailing word from a reading that saw other bytes than the copy
    // would stamp a file that does not verify: an image being rebuilt, or a
    // pipe whose second reading is empty.
    if (second_.seen != first) {
        throw BuildAbort(
            {Step::SecondRead,
             {"read", request_.imagePath, 0, "the image changed between its two readings"}});
    }
    return *second_.seen;
}

void Readings::runSecond() {
    runSecondReading(system_, request_, secondChunk_, second_, progress_);
}

}  // namespace fwsealcode::builder
