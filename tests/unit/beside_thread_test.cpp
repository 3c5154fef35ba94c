// SPDX-License-Identifier: MIT
// The handle of work started beside the caller on a thread of the standard
// library (both native Systems' startBeside): wait() returns only once the
// work has ended, without asking it to stop; letting go of the handle asks
// the work to stop and returns only once it has ended. A build and a check
// rely on both before anything the work uses goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "platform/beside_thread.hpp"

namespace {

using fwsealcode::platform::Beside;
using fwsealcode::platform::startThreadBeside;
using namespace std::chrono_literals;

// What the work saw, shared with it, so that work that outlives a faulty
// handle writes into memory that is still there.
struct Seen {
    std::atomic<bool> ended{false};
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> onAnotherThread{false};
};

// Long enough that a handle that returned without waiting finds the work
// still running.
constexpr auto kWorkTime = 200ms;
// How long work that waits for a stop waits at most, so that a handle that
// never asks for it fails the test instead of hanging it.
constexpr auto kStopBound = 10s;

TEST(ThreadBeside, WaitReturnsOnceTheWorkHasEndedWithoutAskingItToStop) {
    const auto seen = std::make_shared<Seen>();
    const std::thread::id caller = std::this_thread::get_id();
    std::unique_ptr<Beside> beside = startThreadBeside([seen, caller](const std::stop_token& stop) {
        seen->onAnotherThread = std::this_thread::get_id() != caller;
        std::this_thread::sleep_for(kWorkTime);
        seen->stopAsked = stop.stop_requested();
        seen->ended = true;
    });
    ASSERT_NE(beside, nullptr);
    beside->wait();
    EXPECT_TRUE(seen->ended) << "wait() returned while the work still ran";
    EXPECT_FALSE(seen->stopAsked) << "wait() asked the work to stop";
    EXPECT_TRUE(seen->onAnotherThread);
    // A second wait, and the handle's end after a wait, have nothing left to do.
    beside->wait();
    beside.reset();
    EXPECT_FALSE(seen->stopAsked);
}

TEST(ThreadBeside, LettingGoAsksTheWorkToStopAndReturnsOnceItHasEnded) {
    const auto seen = std::make_shared<Seen>();
    std::unique_ptr<Beside> beside = startThreadBeside([seen](const std::stop_token& stop) {
        const auto deadline = std::chrono::steady_clock::now() + kStopBound;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        seen->stopAsked = stop.stop_requested();
        // Work goes on a while after the stop is asked: the handle waits for its end.
        std::this_thread::sleep_for(kWorkTime);
        seen->ended = true;
    });
    ASSERT_NE(beside, nullptr);
    beside.reset();
    EXPECT_TRUE(seen->stopAsked) << "the work was never asked to stop";
    EXPECT_TRUE(seen->ended) << "the handle went while the work still ran";
}

}  // namespace
