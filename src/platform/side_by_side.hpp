// SPDX-License-Identifier: MIT
// A large file read in parts side by side on threads, each part through a
// handle and a buffer of its own, and the fan-out of jobs over threads that
// runs them (on System::startBeside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/open_file.hpp"
#include "platform/reader.hpp"
#include "platform/system.hpp"
#include "shared/aligned_buffer.hpp"

namespace fwsealcode::platform {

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
    System& system() const { return first_.system; }
    Reader operator[](std::size_t k) {
        if (k == 0) {
            return first_;
        }
        Handle& part = later_[k - 1];
        return Reader{first_.system, part.file->id(), first_.path, part.buffer->bytes()};
    }

  private:
    struct Handle {
        std::optional<OpenFile> file;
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
void runSideBySide(System& system, std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace fwsealcode::platform
