// SPDX-License-Identifier: MIT
// The working file both programs write their output through, on the file
// system in memory: the order of its steps (the lock around all of them),
// what a run that stops at each step leaves behind, and the directory whose
// lock and sync it takes.
#include "platform/working_file.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/fault_system.hpp"

namespace {

using fwsealcode::platform::FileType;
using fwsealcode::platform::WorkingFile;
using fwsealcode::testing::Event;
using fwsealcode::testing::FaultSystem;
using fwsealcode::testing::Op;
using Kind = Event::Kind;

const std::vector<std::uint8_t> kBytes = {1, 2, 3, 4, 5};

// The steps a working file takes, as the fault System records them.
std::vector<Kind> steps(const FaultSystem& fs) {
    std::vector<Kind> kinds;
    for (const Event& e : fs.events()) {
        if (e.kind != Kind::StandardOutput && e.kind != Kind::StandardError) {
            kinds.push_back(e.kind);
        }
    }
    return kinds;
}

// How far a run gets: it stops after `stopAfter` of these steps (create,
// write, flush, close, rename, sync), or at the first that fails.
enum Step { Create = 1, Write, Flush, Close, Rename, Sync };

// Runs a working file for `out.part`, to be renamed `out`, through the steps
// up to `stopAfter`, and ends it as a run that stops there would.
void runUpTo(FaultSystem& fs, WorkingFile::IfUnfinished ifUnfinished, int stopAfter) {
    WorkingFile working(fs, "out.part", ifUnfinished);
    const std::vector<std::function<fwsealcode::platform::ErrorCode()>> actions = {
        [&] { return working.create(); },        [&] { return working.write(kBytes); },
        [&] { return working.flush(); },         [&] { return working.close(); },
        [&] { return working.renameTo("out"); }, [&] { return working.syncDirectory(); },
    };
    for (int step = 0; step < stopAfter; ++step) {
        if (actions[static_cast<std::size_t>(step)]() != 0) {
            return;
        }
    }
}

struct Case {
    const char* title;
    WorkingFile::IfUnfinished ifUnfinished;
    int stopAfter;
    std::function<void(FaultSystem&)> faults;
    std::vector<Kind> steps;
    std::vector<std::string> namesLeft;  // besides "old", which is never touched
};

TEST(WorkingFile, EveryStepLockedAndWhatAnUnfinishedRunLeaves) {
    using enum WorkingFile::IfUnfinished;
    const std::vector<Case> cases = {
        {"every step",
         Remove,
         Sync,
         nullptr,
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Write, Kind::Flush, Kind::Close,
          Kind::Rename, Kind::SyncDirectory, Kind::Unlock},
         {"out"}},
        {"every step, kept if unfinished",
         Keep,
         Sync,
         nullptr,
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Write, Kind::Flush, Kind::Close,
          Kind::Rename, Kind::SyncDirectory, Kind::Unlock},
         {"out"}},
        {"stopped after the write: closed, then removed, then the lock let go",
         Remove,
         Write,
         nullptr,
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Write, Kind::Close, Kind::Remove,
          Kind::Unlock},
         {}},
        {"stopped after the write, kept",
         Keep,
         Write,
         nullptr,
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Write, Kind::Close, Kind::Unlock},
         {"out.part"}},
        {"a failed flush: removed",
         Remove,
         Sync,
         [](FaultSystem& fs) { fs.failNth(Op::Flush, 1, 5); },
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Write, Kind::Flush, Kind::Close,
          Kind::Remove, Kind::Unlock},
         {}},
        {"a failed rename: removed",
         Remove,
         Sync,
         [](FaultSystem& fs) { fs.failNth(Op::Rename, 1, 5); },
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Write, Kind::Flush, Kind::Close,
          Kind::Rename, Kind::Remove, Kind::Unlock},
         {}},
        {"a failed rename, kept under the working name",
         Keep,
         Sync,
         [](FaultSystem& fs) { fs.failNth(Op::Rename, 1, 5); },
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Write, Kind::Flush, Kind::Close,
          Kind::Rename, Kind::Unlock},
         {"out.part"}},
        {"a failed sync: the rename stands",
         Remove,
         Sync,
         [](FaultSystem& fs) { fs.failNth(Op::Sync, 1, 5); },
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Write, Kind::Flush, Kind::Close,
          Kind::Rename, Kind::SyncDirectory, Kind::Unlock},
         {"out"}},
        {"the name cannot be cleared: nothing of this run to remove",
         Remove,
         Sync,
         [](FaultSystem& fs) { fs.failNth(Op::Remove, 1, 13); },
         {Kind::Lock, Kind::Remove, Kind::Unlock},
         {"out.part"}},
        {"the create fails: nothing of this run to remove",
         Remove,
         Sync,
         [](FaultSystem& fs) { fs.failNth(Op::Open, 1, 13); },
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Unlock},
         {}},
        {"no lock to be had: the steps go on without one",
         Remove,
         Sync,
         [](FaultSystem& fs) { fs.failNth(Op::Lock, 1, 37); },
         {Kind::Lock, Kind::Remove, Kind::CreateNew, Kind::Write, Kind::Flush, Kind::Close,
          Kind::Rename, Kind::SyncDirectory},
         {"out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FaultSystem fs;
        fs.addFile("old", std::string_view("another file"));
        // What stood at the working name loses it, a FIFO as well as a file.
        fs.addFile("out.part", std::string_view("a stale working file"));
        fs.setType("out.part", FileType::Other);
        if (c.faults) {
            c.faults(fs);
        }
        runUpTo(fs, c.ifUnfinished, c.stopAfter);
        EXPECT_EQ(steps(fs), c.steps) << fs.describe();
        EXPECT_FALSE(fs.lockHeld());
        EXPECT_TRUE(fs.openHandles().empty());
        std::vector<std::string> names;
        for (const auto& [name, bytes] : fs.files()) {
            if (name != "old") {
                names.push_back(name);
                if (c.stopAfter >= Write && name != "out.part") {
                    EXPECT_EQ(bytes, kBytes) << name;
                }
            }
        }
        EXPECT_EQ(names, c.namesLeft) << fs.describe();
        EXPECT_EQ(fs.file("old"), fwsealcode::testing::bytesOf("another file"));
    }
}

// The lock and the sync are those of the directory that holds the file,
// however the name reaches it.
TEST(WorkingFile, LocksAndSyncsTheDirectoryThatHoldsTheFile) {
    for (const auto& [name, directory] :
         std::vector<std::pair<std::string, std::string>>{{"out.part", "."},
                                                          {"sub/out.part", "sub/"},
                                                          {"/abs/out.part", "/abs/"},
                                                          {"/out.part", "/"}}) {
        FaultSystem fs;
        {
            WorkingFile working(fs, name, WorkingFile::IfUnfinished::Remove);
            ASSERT_EQ(working.create(), 0);
            ASSERT_EQ(working.close(), 0);
            ASSERT_EQ(working.renameTo(name + ".done"), 0);
            ASSERT_EQ(working.syncDirectory(), 0);
        }
        EXPECT_EQ(fs.events()[fs.firstIndexOf(Kind::Lock)].name, directory) << name;
        EXPECT_EQ(fs.events()[fs.firstIndexOf(Kind::SyncDirectory)].name, directory) << name;
        EXPECT_TRUE(fs.hasFile(name + ".done"));
    }
}

// A run lets go early, to print while others go on: the lock is let go of
// once, and a later end of the working file does nothing more.
TEST(WorkingFile, AnEarlyReleaseEndsTheHoldOnce) {
    FaultSystem fs;
    {
        WorkingFile working(fs, "out.part", WorkingFile::IfUnfinished::Remove);
        ASSERT_EQ(working.create(), 0);
        working.release();
        EXPECT_FALSE(fs.lockHeld());
        EXPECT_FALSE(fs.hasFile("out.part"));
        fs.addFile("out.part", std::string_view("the next run's"));
    }
    EXPECT_EQ(fs.file("out.part"), fwsealcode::testing::bytesOf("the next run's"));
    std::size_t unlocks = 0;
    for (const Event& e : fs.events()) {
        unlocks += e.kind == Kind::Unlock ? 1U : 0U;
    }
    EXPECT_EQ(unlocks, 1U);
}

// A claimed working name is the run's whether or not it made the file: an
// unfinished run that removes its working file removes what stands there
// then, a file an earlier run left included, once and under the lock; one
// that keeps it, or never claimed the name, leaves it; a finished one
// leaves its final name.
TEST(WorkingFile, AClaimedWorkingNameGoesWithAnUnfinishedRun) {
    struct Row {
        const char* what;
        WorkingFile::IfUnfinished ifUnfinished;
        bool claim;
        bool staleLeft;
    };
    const std::vector<Row> rows = {
        {"claimed, nothing made", WorkingFile::IfUnfinished::Remove, true, false},
        {"not claimed, nothing made", WorkingFile::IfUnfinished::Remove, false, true},
        {"claimed, kept", WorkingFile::IfUnfinished::Keep, true, true},
    };
    for (const Row& row : rows) {
        FaultSystem fs;
        fs.addFile("out.part", std::string_view("stale"));
        {
            WorkingFile working(fs, "out.part", row.ifUnfinished);
            if (row.claim) {
                working.claim();
            }
        }
        EXPECT_EQ(fs.hasFile("out.part"), row.staleLeft) << row.what;
        EXPECT_FALSE(fs.lockHeld()) << row.what;
        if (!row.staleLeft) {
            EXPECT_LT(fs.lastIndexOf(Kind::Remove), fs.lastIndexOf(Kind::Unlock)) << row.what;
            EXPECT_EQ(fs.countOf(Kind::Remove), 1U) << row.what;
        }
    }
    // Renamed: the final name stays, nothing is removed after the rename.
    FaultSystem fs;
    {
        WorkingFile working(fs, "out.part", WorkingFile::IfUnfinished::Remove);
        working.claim();
        ASSERT_EQ(working.create(), 0);
        ASSERT_EQ(working.write(kBytes), 0);
        ASSERT_EQ(working.close(), 0);
        ASSERT_EQ(working.renameTo("out"), 0);
        working.release();
        fs.addFile("out.part", std::string_view("the next run's"));
    }
    EXPECT_EQ(fs.file("out"), kBytes);
    EXPECT_EQ(fs.file("out.part"), fwsealcode::testing::bytesOf("the next run's"));
    // Let go of early, unfinished: the name goes once, before the lock; the
    // next run's file at it afterwards stays.
    FaultSystem early;
    {
        WorkingFile working(early, "out.part", WorkingFile::IfUnfinished::Remove);
        working.claim();
        working.release();
        early.addFile("out.part", std::string_view("the next run's"));
    }
    EXPECT_EQ(early.file("out.part"), fwsealcode::testing::bytesOf("the next run's"));
}

// The writeback of what was written is started as the file grows, so that
// the disk writes beside the copy: each start covers the bytes written since
// the one before, from where that one ended, once there are kWritebackStep
// of them; none covers a byte not yet written, or one whose write failed.
TEST(WorkingFile, StartsWritebackOfWhatItWroteEveryStepOfBytes) {
    constexpr std::size_t kStep = WorkingFile::kWritebackStep;
    struct WritebackCase {
        const char* title;
        std::vector<std::size_t> writes;  // the sizes of the writes, in order
        int failingWrite;                 // the write that fails (from 1), or 0
        std::vector<std::pair<std::uint64_t, std::uint64_t>> writebacks;  // offset, length
    };
    const std::vector<WritebackCase> cases = {
        {"less than a step: the flush does it all", {kStep - 1}, 0, {}},
        {"exactly a step", {kStep / 2, kStep / 2}, 0, {{0, kStep}}},
        {"256 KiB writes over two and a half steps",
         std::vector<std::size_t>(20 * 4, std::size_t{256} << 10),
         0,
         {{0, kStep}, {kStep, kStep}}},
        {"one write larger than a step, then a small one",
         {3 * kStep + 5, 7},
         0,
         {{0, 3 * kStep + 5}}},
        {"a step's bytes only with the failed write: no writeback", {kStep - 10, 100}, 2, {}},
        {"a failed write between: only what reached the file counts",
         {kStep / 2, kStep, kStep / 2, kStep / 2},
         2,
         {{0, kStep}}},
    };
    for (const WritebackCase& c : cases) {
        FaultSystem fs;
        if (c.failingWrite > 0) {
            fs.failNth(Op::Write, c.failingWrite, 28);
        }
        WorkingFile working(fs, "out.part", WorkingFile::IfUnfinished::Keep);
        ASSERT_EQ(working.create(), 0) << c.title;
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < c.writes.size(); ++k) {
            const std::vector<std::uint8_t> bytes(c.writes[k], static_cast<std::uint8_t>(k));
            const bool fails = static_cast<int>(k) + 1 == c.failingWrite;
            EXPECT_EQ(working.write(bytes) != 0, fails) << c.title;
            total += fails ? 0 : bytes.size();
        }
        ASSERT_EQ(working.flush(), 0) << c.title;
        // Each writeback as it came among the writes: within what the
        // successful writes had put in the file by then, and before the flush.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
        std::uint64_t written = 0;
        for (const Event& e : fs.events()) {
            if (e.kind == Kind::Write && e.error == 0) {
                written += e.count;
            }
            if (e.kind == Kind::StartWriteback) {
                EXPECT_EQ(e.file, working.id()) << c.title;
                EXPECT_LE(e.offset + e.count, written) << c.title;
                EXPECT_LT(&e - fs.events().data(),
                          static_cast<std::ptrdiff_t>(fs.firstIndexOf(Kind::Flush)))
                    << c.title;
                seen.emplace_back(e.offset, e.count);
            }
        }
        EXPECT_EQ(written, total) << c.title;
        EXPECT_EQ(seen, c.writebacks) << c.title << "\n" << fs.describe();
        EXPECT_EQ(fs.file("out.part")->size(), total) << c.title;
    }
}

}  // namespace
