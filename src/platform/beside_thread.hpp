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

class ThreadBeside final : public Beside {
  public:
    explicit ThreadBeside(BesideWork work) : thread_(std::move(work)) {}
    // The jthread asks its work to stop and joins it when it goes.
    ~ThreadBeside() override = default;
    void wait() override {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::jthread thread_;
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
