// SPDX-License-Identifier: MIT
// An open file that closes itself.
//
// The build opens the image twice and the working file once; each handle is
// an OpenFile made right after its open succeeded, so that the closes run when
// the build ends, normally or by an abort, the most recent first. The working
// file is closed explicitly before its rename; its destructor then has
// nothing left to do.
#pragma once

#include <utility>

#include "platform/system.hpp"

namespace fwsealcode::platform {

class OpenFile {
  public:
    OpenFile(System& system, FileId id) : system_(&system), id_(id) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&& other) noexcept
        : system_(other.system_), id_(other.id_), open_(std::exchange(other.open_, false)) {}
    OpenFile& operator=(OpenFile&&) = delete;

    // The deferred close: its result is of no use to anyone here.
    ~OpenFile() {
        if (open_) {
            (void)system_->close(id_);
        }
    }

    FileId id() const { return id_; }

    // Closes now and tells how the close went; later closes do nothing.
    ErrorCode close() {
        if (!open_) {
            return 0;
        }
        open_ = false;
        return system_->close(id_);
    }

  private:
    System* system_;
    FileId id_;
    bool open_ = true;
};

}  // namespace fwsealcode::platform
