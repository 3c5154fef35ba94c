// SPDX-License-Identifier: MIT
// How a build ends: stamped, built but not stamped, or stopped by a failure.
//
// The builder says what failed as a plain value; only the front end turns it
// into the abort's text ("panic: ", the error, the trace) and asks the system
// for its message. A failure travels as BuildAbort so that every file the
// build opened is closed, the newest first, on the way out.
#pragma once

#include <utility>

#include "platform/io_failure.hpp"

namespace fwsealcode::builder {

// How a build that ran to its end left the upgrade file.
enum class BuildResult {
    Stamped,     // flushed, closed, renamed to its stamped name, the rename durable
    NotStamped,  // the flush, close, rename or directory sync failed; its line was printed
};

// The step of the build that failed, in the order the build takes them.
enum class Step {
    OpenImage,
    MakeBuffers,
    CreateWorking,
    Copy,
    CopyBlocks,
    WriteWorking,
    SecondOpen,
    SecondRead,
};

// What failed, and at which step of the build: the failed operation as
// either program says one (platform/io_failure.hpp), with the step the
// abort's trace names.
struct BuildFailure {
    Step step = Step::OpenImage;
    platform::IoFailure io;
};

class BuildAbort {
  public:
    explicit BuildAbort(BuildFailure failure) : failure_(std::move(failure)) {}
    const BuildFailure& failure() const { return failure_; }

  private:
    BuildFailure failure_;
};

}  // namespace fwsealcode::builder
