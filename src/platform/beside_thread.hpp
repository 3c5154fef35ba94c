// SPDX-License-Identifier: MIT
// Work beside the caller on a thread of the standard library: the one form
// both native Systems give (startBeside), threads being the system's own.
#pragma once

#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/system.hpp"

namespace fwsealcode::platform {

// A plain std::thread, joined: no stop token, whose wake-up MinGW's threads
// under Wine now and then lose. The work's owner tells it to end.
class ThreadBeside final : public Beside {
  public:
    explicit ThreadBeside(BesideWork work) : thread_(std::move(work)) {}
    ThreadBeside(const ThreadBeside&) = delete;
    ThreadBeside& operator=(const ThreadBeside&) = delete;
    // Joins the work unless wait() did: a thread left joinable would end
    // the process, and a detached one would outlive what it uses.
    ~ThreadBeside() override { wait(); }
    void wait() override {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::thread thread_;
};

// A thread for `work`, or nothing when the system gives none (or there is
// no memory for it).
inline std::unique_ptr<Beside> startThreadBeside(BesideWork work) {
    try {
        return std::make_unique<ThreadBeside>(std::move(work));
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace fwsealcode::platform
