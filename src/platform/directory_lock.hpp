// SPDX-License-Identifier: MIT
// The lock that makes runs in one directory take turns.
//
// Two runs sealing images of the same base name in one directory share a
// working name. Each takes this lock before it touches that name and keeps it
// until its file bears its stamped name and the rename is on stable storage,
// so one run's working file is never removed or renamed by another.
// Where the system has no lock to give, the run goes on without one.
#pragma once

#include "platform/system.hpp"

namespace fwsealcode::platform {

class DirectoryLock {
  public:
    explicit DirectoryLock(System& system)
        : system_(system), held_(system.lockCurrentDirectory()) {}
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock() {
        if (held()) {
            system_.unlock(held_.lock);
        }
    }

  private:
    [[nodiscard]] bool held() const { return held_.error == 0; }

    System& system_;
    LockResult held_;
};

}  // namespace fwsealcode::platform
