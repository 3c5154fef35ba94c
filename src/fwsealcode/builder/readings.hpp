// SPDX-License-Identifier: MIT
// The build's two readings of the image: the copy, which writes the upgrade
// file, and the second reading, a fresh one through a handle of its own,
// which gives the trailing word. The second reading runs beside the copy,
// a little behind it, when a second processor can take it, or after it;
// what the two saw must agree, or the image changed while it was sealed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "checksum/checksum.hpp"
#include "fwsealcode/builder/outcome.hpp"
#include "fwsealcode/builder/output.hpp"
#include "fwsealcode/builder/upgrade_file.hpp"
#include "platform/open_file.hpp"
#include "platform/system.hpp"

namespace fwsealcode::builder {

// What a reading of the image saw: the checksum of every byte it delivered
// and how many there were. The two readings of a build must agree on both,
// or the image changed while it was being sealed.
struct Seen {
    std::uint32_t value = 0;
    std::uint64_t length = 0;

    bool operator==(const Seen&) const = default;
};

// A reading that runs its checksum over the bytes as they come.
struct Reading {
    checksum::Running sum;
    std::uint64_t length = 0;

    explicit Reading(checksum::Kind kind) : sum(checksum::start(kind)) {}

    void add(std::span<const std::uint8_t> bytes) {
        checksum::update(sum, bytes);
        length += bytes.size();
    }

    [[nodiscard]] Seen seen() const { return {checksum::finish(sum), length}; }
};

// How far the copy has read, for a second reading beside it, which keeps
// kLag bytes behind: it then reads bytes the copy brought into the
// processor's shared cache moments before, instead of fetching every byte
// from memory a second time while the copy fetches its own (on three
// processors, 256 MiB: 1.08x cp kept 1 MiB behind, 1.25x at 16 MiB, 1.29x
// running free). Only the second reading ever waits, and never once the
// copy has ended, or before it has begun (a second reading that runs first
// runs through). A build that stops (a failed copy) says so here too, and
// the second reading ends at its next look: every wait ends on a change
// made and told under the mutex, never on a thread's stop request alone,
// whose wake-up MinGW's threads under Wine now and then lose, which left
// the run waiting for ever with the directory's lock held.
class CopyProgress {
  public:
    static constexpr std::uint64_t kLag = std::uint64_t{1} << 20;

    void begin() {
        const std::lock_guard lock(mutex_);
        begun_ = true;
    }
    void reached(std::uint64_t bytes) {
        bool wake = false;
        {
            const std::lock_guard lock(mutex_);
            at_ = bytes;
            wake = waiting_ && at_ >= wanted_;
        }
        // Only the read that lets the waiting second reading on wakes it.
        if (wake) {
            changed_.notify_one();
        }
    }
    // The copy has ended: the second reading reads on to the image's end.
    void end() { tell(ended_); }
    // The build stops: the second reading ends, waiting or not.
    void stop() { tell(stopped_); }
    // Gives false once the build has stopped. Returns at once while the
    // copy is kLag bytes past `bytes` (or has ended, or not begun); else
    // waits until it is twice that far ahead, so that each wait lets the
    // second reading on for kLag bytes, or until the copy ends or the build
    // stops.
    [[nodiscard]] bool waitBeyond(std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        if (!stopped_ && begun_ && !ended_ && at_ < bytes + kLag) {
            wanted_ = bytes + 2 * kLag;
            waiting_ = true;
            changed_.wait(lock, [&] { return stopped_ || ended_ || at_ >= wanted_; });
            waiting_ = false;
        }
        return !stopped_;
    }

  private:
    // Sets `flag` and wakes the second reading, both under the mutex: the
    // wake-up can then come neither before the wait begins nor after the
    // progress is gone.
    void tell(bool& flag) {
        const std::lock_guard lock(mutex_);
        flag = true;
        changed_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool begun_ = false;
    bool ended_ = false;
    bool stopped_ = false;
    bool waiting_ = false;
    std::uint64_t at_ = 0;
    std::uint64_t wanted_ = 0;
};

// The second, fresh reading of the image, which gives the trailing word:
// through a handle of its own, the name opened again. It runs on a thread
// of its own beside the copy, or after it; either way what it met is told
// only once the copy has ended, so that a failing copy is what the build
// reports, as when one reading follows the other.
struct SecondReading {
    std::optional<platform::OpenFile> image;  // closed before the working file, as opened after it
    std::optional<Seen> seen;
    std::optional<BuildFailure> failure;
};

// The second reading runs beside the copy when a second processor can
// take it: the build then costs about one reading and one writing of
// the image, as a copy does. Only a file of bytes reads the same twice
// at once; a FIFO or a device is read once and then again, as before,
// and its empty second reading stops the build.
bool readsBeside(platform::System& system, const platform::FileTypeResult& type);

// The build's two readings of the image: the copy, and the second reading
// beside it or after it.
class Readings {
  public:
    // Starts the second reading beside the copy, or leaves it for after it.
    Readings(platform::System& system, const BuildRequest& request,
             std::span<std::uint8_t> secondChunk, bool beside)
        : system_(system), request_(request), secondChunk_(secondChunk) {
        if (beside) {
            secondBeside_ = system.startBeside([this] { runSecond(); });
        }
    }
    Readings(const Readings&) = delete;
    Readings& operator=(const Readings&) = delete;
    // On every way out, a failed copy's included, the second reading is told
    // the build stops, before its handle waits for it to end: the handle
    // only joins, so a second reading waiting for a copy that failed would
    // otherwise keep the run, and the directory's lock, for ever.
    ~Readings() { progress_.stop(); }

    // Runs `copy`, which writes the image into `out`, tells `progress` how
    // far it has read and gives what this first reading saw; then gives what
    // both readings saw: the trailing word and the count of image bytes,
    // once the second reading has seen the bytes the copy saw.
    Seen run(const std::function<Seen(CopyProgress& progress)>& copy, Output& out);

  private:
    void runSecond();

    platform::System& system_;
    const BuildRequest& request_;
    std::span<std::uint8_t> secondChunk_;
    SecondReading second_;
    CopyProgress progress_;
    // Made after `second_` and `progress_`, so it is waited for before the
    // second handle closes and the progress goes, on every way out.
    std::unique_ptr<platform::Beside> secondBeside_;
};

}  // namespace fwsealcode::builder
