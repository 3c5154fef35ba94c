// SPDX-License-Identifier: MIT
// The handle of work started beside the caller on a thread of the standard
// library (both native Systems' startBeside): wait() returns only once the
// work has ended, and so does letting go of the handle, a wait or none
// before. Nothing in the handle tells the work to end: its owner does,
// through the work's own state under a mutex. A build and a check rely on
// the joins before anything the work uses goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
    std::atomic<bool> onAnotherThread{false};
};

// Long enough that a handle that returned without joining finds the work
// still running.
constexpr auto kWorkTime = 200ms;
// How long work that waits to be told to end waits at most, so that a
// faulty test fails instead of hanging.
constexpr auto kTellBound = 10s;

TEST(ThreadBeside, WaitReturnsOnceTheWorkHasEnded) {
    const auto seen = std::make_shared<Seen>();
    const std::thread::id caller = std::this_thread::get_id();
    std::unique_ptr<Beside> beside = startThreadBeside([seen, caller] {
        seen->onAnotherThread = std::this_thread::get_id() != caller;
        std::this_thread::sleep_for(kWorkTime);
        seen->ended = true;
    });
    ASSERT_NE(beside, nullptr);
    beside->wait();
    EXPECT_TRUE(seen->ended) << "wait() returned while the work still ran";
    EXPECT_TRUE(seen->onAnotherThread);
    // A second wait, and the handle's end after a wait, have nothing left to do.
    beside->wait();
    beside.reset();
}

TEST(ThreadBeside, LettingGoUnwaitedReturnsOnceTheWorkHasEnded) {
    const auto seen = std::make_shared<Seen>();
    std::unique_ptr<Beside> beside = startThreadBeside([seen] {
        std::this_thread::sleep_for(kWorkTime);
        seen->ended = true;
    });
    ASSERT_NE(beside, nullptr);
    beside.reset();
    EXPECT_TRUE(seen->ended) << "the handle went while the work still ran";
}

// The way a build ends its second reading early: the owner sets the work's
// own state and wakes it under the mutex it waits on, then lets go of the
// handle, which joins it.
TEST(ThreadBeside, WorkToldToEndIsJoinedWhenTheHandleGoes) {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool waiting = false;
        bool told = false;
        std::atomic<bool> heard{false};
        std::atomic<bool> ended{false};
    };
    const auto state = std::make_shared<State>();
    std::unique_ptr<Beside> beside = startThreadBeside([state] {
        {
            std::unique_lock lock(state->mutex);
            state->waiting = true;
            state->changed.notify_all();
            state->heard = state->changed.wait_for(lock, kTellBound, [&] { return state->told; });
        }
        // Work goes on a while after it is told: the handle waits for its end.
        std::this_thread::sleep_for(kWorkTime);
        state->ended = true;
    });
    ASSERT_NE(beside, nullptr);
    {
        std::unique_lock lock(state->mutex);
        state->changed.wait_for(lock, kTellBound, [&] { return state->waiting; });
        state->told = true;
        state->changed.notify_all();
    }
    beside.reset();
    EXPECT_TRUE(state->heard) << "the work did not hear its owner";
    EXPECT_TRUE(state->ended) << "the handle went while the work still ran";
}

}  // namespace
