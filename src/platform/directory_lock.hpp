// SPDX-License-Identifier: MIT
// The lock that makes runs in one directory take turns.
//
// Two runs that make files of one name in one directory (two seals of images
// of the same base name, two checks extracting to the same OUT) share a
// working name. Each takes this lock before it touches that name and keeps
// it until its file bears its final name and the rename is on stable
// storage, so one run's working file is never removed or renamed by another.
// Where the system has no lock to give, the run goes on without one.
#pragma once

#include <string>

#include "platform/system.hpp"

namespace fwsealcode::platform {

class DirectoryLock {
  public:
    // Locks the directory that holds (or will hold) `path`.
    DirectoryLock(System& system, const std::string& path)
        : system_(system), held_(system.lockDirectoryOf(path)) {}
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock() { release(); }

    // Lets go of the lock now; later calls do nothing.
    void release() {
        if (held_.error == 0) {
            held_.error = -1;
            system_.unlock(held_.lock);
        }
    }

  private:
    System& system_;
    LockResult held_;
};

}  // namespace fwsealcode::platform
