// SPDX-License-Identifier: MIT
// The Win32 System against the real kernel32 (under Wine when cross-built).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"

namespace {

namespace fs = std::filesystem;
using fwsealcode::platform::ErrorCode;
using fwsealcode::platform::FileId;
using fwsealcode::platform::LockResult;
using fwsealcode::platform::ReadStatus;
using fwsealcode::platform::System;
using namespace std::chrono_literals;

constexpr ErrorCode kFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
constexpr ErrorCode kNameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE

// FormatMessageW's English texts differ between Windows and Wine; either is
// the system's own, and both come without a line end.
const std::vector<std::string> kFileNotFoundTexts = {"The system cannot find the file specified.",
                                                     "File not found."};
const std::vector<std::string> kAccessDeniedTexts = {"Access is denied.", "Access denied."};

bool isOneOf(const std::string& text, const std::vector<std::string>& choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path pathOf(const std::string& utf8Name) {
    return fs::path(std::u8string(utf8Name.begin(), utf8Name.end()));
}

class Win32System : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        home_ = fs::current_path();
        dir_ = home_ / (std::string("win32_system_") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Back out of the scratch directory first: Windows removes no current
    // directory.
    void TearDown() override {
        fs::current_path(home_);
        fs::remove_all(dir_);
    }

    std::string name(const std::string& leaf) const { return utf8(dir_) + "\\" + leaf; }

    std::vector<std::uint8_t> readAll(FileId file) {
        std::vector<std::uint8_t> all;
        std::vector<std::uint8_t> chunk(65536);
        for (;;) {
            const auto got = system_->read(file, chunk);
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<long>(got.count));
            if (got.status != ReadStatus::More) {
                EXPECT_EQ(got.status, ReadStatus::EndOfFile);
                return all;
            }
        }
    }

    void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        const auto opened = system_->createNew(path);
        ASSERT_EQ(opened.error, 0);
        ASSERT_EQ(system_->write(opened.file, bytes), 0);
        ASSERT_EQ(system_->close(opened.file), 0);
    }

    std::vector<std::uint8_t> contents(const std::string& path) {
        const auto opened = system_->openForReading(path);
        EXPECT_EQ(opened.error, 0);
        if (opened.error != 0) {
            return {};
        }
        std::vector<std::uint8_t> all = readAll(opened.file);
        EXPECT_EQ(system_->close(opened.file), 0);
        return all;
    }

    std::unique_ptr<System> system_ = fwsealcode::platform::makeNativeSystem();
    fs::path home_;
    fs::path dir_;
};

TEST_F(Win32System, MissingFileIsNotFoundWithTheSystemText) {
    const auto opened = system_->openForReading(name("missing.bin"));
    EXPECT_EQ(opened.error, kFileNotFound);
    const auto size = system_->fileSize(name("missing.bin"));
    EXPECT_EQ(size.error, kFileNotFound);
    EXPECT_EQ(size.size, 0);
    EXPECT_PRED2(isOneOf, system_->systemMessage(kFileNotFound), kFileNotFoundTexts);
}

TEST_F(Win32System, MessagesLoseTheLineEndUnknownCodesGetANumber) {
    EXPECT_PRED2(isOneOf, system_->systemMessage(5), kAccessDeniedTexts);
    // No system has a text for this code, in any language.
    EXPECT_EQ(system_->systemMessage(0x2ABCDEF1), "winapi error #717020913");
}

TEST_F(Win32System, ChineseNameRoundTripsWriteReadSizeRename) {
    const std::string from = name("固件 升级.bin");
    const std::string to = name("固件.bin.crc32[2639f4cb]");
    // More than one write call's worth, with a pattern that shows misplaced bytes.
    std::vector<std::uint8_t> bytes((std::size_t{40} << 20) + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 16));
    }
    writeFile(from, bytes);
    // The name reached the file system as UTF-16, not as bytes of a code page.
    EXPECT_TRUE(fs::exists(pathOf(from)));

    EXPECT_EQ(system_->fileSize(from).size, static_cast<std::int64_t>(bytes.size()));
    const auto opened = system_->openForReading(from);
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(readAll(opened.file), bytes);
    // At the end, every further read is the end again.
    std::vector<std::uint8_t> one(1);
    const auto after = system_->read(opened.file, one);
    EXPECT_EQ(after.status, ReadStatus::EndOfFile);
    EXPECT_EQ(after.count, 0U);
    // The image stays open while the working file is renamed.
    ASSERT_EQ(system_->rename(from, to), 0);
    EXPECT_EQ(system_->close(opened.file), 0);
    EXPECT_FALSE(fs::exists(pathOf(from)));
    EXPECT_EQ(fs::file_size(pathOf(to)), bytes.size());
}

// A name with an unpaired surrogate (as the command line gives it, in
// WTF-8) never reaches the system: were it turned into U+FFFD, it would name
// another file. Every call with it fails with the one error, and the file
// named with U+FFFD, its directory and the name itself stay as they were.
TEST_F(Win32System, NameNotValidUtf16IsRefusedByEveryCall) {
    constexpr ErrorCode kNoUnicodeTranslation = 1113;  // ERROR_NO_UNICODE_TRANSLATION
    const std::string replaced = name("a\xEF\xBF\xBD.bin");
    writeFile(replaced, {1, 2, 3});
    const auto before = fs::last_write_time(pathOf(replaced));
    const auto opened = system_->openForReading(replaced);
    ASSERT_EQ(opened.error, 0);
    for (const char* surrogate : {"\xED\xA0\x80", "\xED\xAF\xBF", "\xED\xB0\x80"}) {
        const std::string bad = name(std::string("a") + surrogate + ".bin");
        SCOPED_TRACE(bad);
        EXPECT_EQ(system_->openForReading(bad).error, kNoUnicodeTranslation);
        EXPECT_EQ(system_->openForReadingNoWait(bad).error, kNoUnicodeTranslation);
        const auto created = system_->createNew(bad);
        EXPECT_EQ(created.error, kNoUnicodeTranslation);
        EXPECT_EQ(created.file, -1);
        EXPECT_EQ(system_->removeName(bad), kNoUnicodeTranslation);
        EXPECT_EQ(system_->fileSize(bad).error, kNoUnicodeTranslation);
        EXPECT_EQ(system_->typeOfName(bad).error, kNoUnicodeTranslation);
        EXPECT_FALSE(system_->namesOpenFile(opened.file, bad));
        EXPECT_EQ(system_->rename(bad, name("moved.bin")), kNoUnicodeTranslation);
        EXPECT_EQ(system_->rename(replaced, bad), kNoUnicodeTranslation);
        const LockResult lock =
            system_->lockDirectoryOf(name(std::string("d") + surrogate + "\\out.bin"));
        EXPECT_EQ(lock.error, kNoUnicodeTranslation);
    }
    EXPECT_EQ(readAll(opened.file), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(system_->close(opened.file), 0);
    EXPECT_EQ(fs::last_write_time(pathOf(replaced)), before);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        left.push_back(utf8(entry.path().filename()));
    }
    EXPECT_EQ(left, std::vector<std::string>{"a\xEF\xBF\xBD.bin"});
    EXPECT_FALSE(system_->systemMessage(kNoUnicodeTranslation).starts_with("winapi error"));
}

TEST_F(Win32System, CreateNewRefusesExistingNamesAndLeavesThem) {
    const std::string file = name("fw.bin.sum32");
    writeFile(file, std::vector<std::uint8_t>(1000, 0xAB));
    fs::create_directory(dir_ / "dir.sum32");
    fs::create_hard_link(dir_ / "fw.bin.sum32", dir_ / "link.sum32");
    for (const char* leaf : {"fw.bin.sum32", "dir.sum32", "link.sum32"}) {
        SCOPED_TRACE(leaf);
        const auto created = system_->createNew(name(leaf));
        EXPECT_NE(created.error, 0);
        EXPECT_EQ(created.file, -1);
    }
    // Nothing was opened for writing, so nothing was emptied.
    EXPECT_EQ(contents(file), std::vector<std::uint8_t>(1000, 0xAB));
    EXPECT_TRUE(fs::is_directory(dir_ / "dir.sum32"));
}

TEST_F(Win32System, CreateNewMakesAnEmptyFileOpenForWriting) {
    const auto created = system_->createNew(name("fw.bin.sum32"));
    ASSERT_EQ(created.error, 0);
    EXPECT_EQ(fs::file_size(dir_ / "fw.bin.sum32"), 0U);
    // Open for writing only: reading it back through this handle fails.
    std::vector<std::uint8_t> chunk(4);
    EXPECT_EQ(system_->read(created.file, chunk).status, ReadStatus::Failed);
    EXPECT_EQ(system_->write(created.file, std::vector<std::uint8_t>{7, 8}), 0);
    EXPECT_EQ(system_->close(created.file), 0);
    EXPECT_EQ(contents(name("fw.bin.sum32")), (std::vector<std::uint8_t>{7, 8}));
}

TEST_F(Win32System, RemoveNameRemovesAFileNoFileCountsAsRemoved) {
    writeFile(name("fw.bin"), {1, 2, 3});
    fs::create_hard_link(dir_ / "fw.bin", dir_ / "fw.bin.sum32");
    // A hard link goes by its own name; the file stays under the other.
    EXPECT_EQ(system_->removeName(name("fw.bin.sum32")), 0);
    EXPECT_FALSE(fs::exists(dir_ / "fw.bin.sum32"));
    EXPECT_EQ(contents(name("fw.bin")), (std::vector<std::uint8_t>{1, 2, 3}));
    // Gone already, or never there: nothing stands at the name, as asked.
    EXPECT_EQ(system_->removeName(name("fw.bin.sum32")), 0);
    EXPECT_EQ(system_->removeName(name("never.sum32")), 0);
    // The name is free for a new file.
    writeFile(name("fw.bin.sum32"), {4});
    EXPECT_EQ(fs::file_size(dir_ / "fw.bin.sum32"), 1U);
}

TEST_F(Win32System, RemoveNameFailsOnADirectoryAndLeavesIt) {
    fs::create_directory(dir_ / "fw.bin.sum32");
    writeFile(name("fw.bin.sum32\\keep"), {1});
    EXPECT_PRED2(isOneOf, system_->systemMessage(system_->removeName(name("fw.bin.sum32"))),
                 kAccessDeniedTexts);
    EXPECT_EQ(fs::file_size(dir_ / "fw.bin.sum32" / "keep"), 1U);
}

TEST_F(Win32System, FlushMovesAWrittenFileRefusesAReadOnlyOne) {
    const auto created = system_->createNew(name("fw.bin.sum32"));
    ASSERT_EQ(created.error, 0);
    ASSERT_EQ(system_->write(created.file, std::vector<std::uint8_t>(70000, 0x5A)), 0);
    EXPECT_EQ(system_->flush(created.file), 0);
    EXPECT_EQ(system_->close(created.file), 0);
    EXPECT_EQ(contents(name("fw.bin.sum32")), std::vector<std::uint8_t>(70000, 0x5A));
    // FlushFileBuffers needs a handle that may write: a failure is reported,
    // not swallowed.
    const auto opened = system_->openForReading(name("fw.bin.sum32"));
    ASSERT_EQ(opened.error, 0);
    EXPECT_PRED2(isOneOf, system_->systemMessage(system_->flush(opened.file)), kAccessDeniedTexts);
    EXPECT_EQ(system_->close(opened.file), 0);
}

TEST_F(Win32System, AFileCanBeOpenedTwiceForReading) {
    const std::string path = name("fw.bin");
    writeFile(path, {9, 8, 7});
    const auto first = system_->openForReading(path);
    const auto second = system_->openForReading(path);
    ASSERT_EQ(first.error, 0);
    ASSERT_EQ(second.error, 0);
    EXPECT_EQ(readAll(first.file), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(readAll(second.file), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(system_->close(second.file), 0);
    EXPECT_EQ(system_->close(first.file), 0);
}

TEST_F(Win32System, TwoHandlesReadFromWhereEachWasMoved) {
    // A check reads the parts of a large file side by side, each through a
    // handle of its own moved to where its part begins.
    std::vector<std::uint8_t> bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    const std::string path = name("fw.upg");
    writeFile(path, bytes);
    const auto first = system_->openForReading(path);
    const auto second = system_->openForReading(path);
    ASSERT_EQ(first.error, 0);
    ASSERT_EQ(second.error, 0);
    std::vector<std::uint8_t> chunk(10);
    for (const std::uint64_t at :
         {std::uint64_t{200000}, std::uint64_t{5}, std::uint64_t{299995}}) {
        ASSERT_EQ(system_->seekTo(second.file, at), 0);
        const auto got = system_->read(second.file, chunk);
        const std::size_t expected = std::min<std::size_t>(10, bytes.size() - at);
        ASSERT_EQ(got.count, expected) << at;
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(expected),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at)))
            << at;
    }
    EXPECT_EQ(system_->read(first.file, chunk).count, 10U);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), bytes.begin()));
    ASSERT_EQ(system_->seekTo(second.file, 400000), 0);
    EXPECT_EQ(system_->read(second.file, chunk).status, ReadStatus::EndOfFile);
    EXPECT_EQ(system_->close(second.file), 0);
    EXPECT_EQ(system_->close(first.file), 0);
}

TEST_F(Win32System, EmptyFileIsAtItsEndAtOnce) {
    const std::string path = name("empty.bin");
    writeFile(path, {});
    EXPECT_EQ(system_->fileSize(path).size, 0);
    EXPECT_EQ(system_->fileSize(path).error, 0);
    const auto opened = system_->openForReading(path);
    ASSERT_EQ(opened.error, 0);
    std::vector<std::uint8_t> chunk(16);
    const auto got = system_->read(opened.file, chunk);
    EXPECT_EQ(got.status, ReadStatus::EndOfFile);
    EXPECT_EQ(got.count, 0U);
    EXPECT_EQ(system_->close(opened.file), 0);
}

TEST_F(Win32System, RenameReplacesAnExistingFile) {
    writeFile(name("a.sum32"), {1});
    writeFile(name("a.sum32[01000000]"), {2, 2});
    ASSERT_EQ(system_->rename(name("a.sum32"), name("a.sum32[01000000]")), 0);
    EXPECT_FALSE(fs::exists(pathOf(name("a.sum32"))));
    EXPECT_EQ(fs::file_size(pathOf(name("a.sum32[01000000]"))), 1U);
}

TEST_F(Win32System, RenameOntoADirectoryFailsAndLeavesTheFile) {
    writeFile(name("a.sum32"), {1});
    fs::create_directory(pathOf(name("a.sum32[01000000]")));
    EXPECT_NE(system_->rename(name("a.sum32"), name("a.sum32[01000000]")), 0);
    EXPECT_TRUE(fs::exists(pathOf(name("a.sum32"))));
}

TEST_F(Win32System, ForwardSlashesWorkLikeBackslashes) {
    writeFile(utf8(dir_) + "/fw.bin", {5, 5});
    EXPECT_EQ(system_->fileSize(name("fw.bin")).size, 2);
}

}  // namespace

namespace {

// What stands at a name, and what a handle is open on: a file, a directory,
// the device NUL, nothing.
TEST_F(Win32System, TypesOfNamesAndOfHandles) {
    using fwsealcode::platform::FileType;
    writeFile(name("file"), {1, 2, 3});
    fs::create_directory(dir_ / "dir");
    struct Row {
        std::string path;
        FileType asName;
        FileType asHandle;  // Missing: no handle for reading opens
    };
    const std::vector<Row> rows = {
        {name("file"), FileType::Regular, FileType::Regular},
        {name("dir"), FileType::Directory, FileType::Missing},  // directories open as no file
        {"NUL", FileType::Other, FileType::Other},
        {name("missing"), FileType::Missing, FileType::Missing},
        {name("missing\\below"), FileType::Missing, FileType::Missing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto named = system_->typeOfName(row.path);
        EXPECT_EQ(named.error, 0) << system_->systemMessage(named.error);
        EXPECT_EQ(named.type, row.asName);
        const auto opened = system_->openForReadingNoWait(row.path);
        if (row.asHandle == FileType::Missing) {
            EXPECT_NE(opened.error, 0);
            continue;
        }
        ASSERT_EQ(opened.error, 0) << system_->systemMessage(opened.error);
        const auto open = system_->typeOf(opened.file);
        EXPECT_EQ(open.error, 0);
        EXPECT_EQ(open.type, row.asHandle);
        EXPECT_EQ(system_->close(opened.file), 0);
    }
}

TEST_F(Win32System, NamesOpenFileKnowsItByAnyNameAndNoOther) {
    writeFile(name("fw.bin"), {1, 2, 3});
    writeFile(name("other.bin"), {1, 2, 3});
    fs::create_directory(dir_ / "dir.sum32");
    fs::create_hard_link(dir_ / "fw.bin", dir_ / "fw.bin.sum32");
    const auto opened = system_->openForReading(name("fw.bin"));
    ASSERT_EQ(opened.error, 0);
    EXPECT_TRUE(system_->namesOpenFile(opened.file, name("fw.bin")));
    EXPECT_TRUE(system_->namesOpenFile(opened.file, name("fw.bin.sum32")));
    // Same bytes, another file.
    EXPECT_FALSE(system_->namesOpenFile(opened.file, name("other.bin")));
    EXPECT_FALSE(system_->namesOpenFile(opened.file, name("dir.sum32")));
    EXPECT_FALSE(system_->namesOpenFile(opened.file, name("missing.bin")));
    EXPECT_EQ(system_->close(opened.file), 0);
}

// The directory lock. Its holder is a thread: another thread of the same
// process waits for it as another process would.

// How long a lock that is free may take to be had: far more than it ever
// needs, so that only a lock that waits for nothing it should fails here.
constexpr auto kGenerousWait = 60s;

// lockDirectoryOf on a thread of its own, with its own System; the
// result arrives in `result`. The thread keeps the lock until finish().
class LockOnAnotherThread {
  public:
    LockOnAnotherThread() {
        // The thread shares the state, so that one stuck in its wait can be
        // left behind safely.
        std::thread([state = state_] {
            const auto system = fwsealcode::platform::makeNativeSystem();
            const LockResult lock = system->lockDirectoryOf("fw.bin");
            state->taken.set_value(lock);
            state->release.get_future().wait();
            if (lock.error == 0) {
                system->unlock(lock.lock);
            }
            state->ended.set_value();
        }).detach();
    }
    LockOnAnotherThread(const LockOnAnotherThread&) = delete;
    LockOnAnotherThread& operator=(const LockOnAnotherThread&) = delete;

    // True when the thread has its lock (or its error) within `bound`.
    bool takenWithin(std::chrono::milliseconds bound) {
        return result_.wait_for(bound) == std::future_status::ready;
    }
    LockResult result() { return result_.get(); }

    // Lets the thread end. One still waiting has `held` released first (by
    // this thread, its holder), so that it can get through.
    void finish(System& system, LockResult& held) {
        if (!takenWithin(0ms) && held.error == 0) {
            system.unlock(held.lock);
            held.error = -1;
        }
        state_->release.set_value();
        EXPECT_TRUE(takenWithin(kGenerousWait)) << "the thread still waits for its lock";
        (void)ended_.wait_for(kGenerousWait);
    }

  private:
    struct State {
        std::promise<LockResult> taken;
        std::promise<void> release;
        std::promise<void> ended;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_future<LockResult> result_ = state_->taken.get_future().share();
    std::future<void> ended_ = state_->ended.get_future();
};

TEST_F(Win32System, SecondLockOfTheDirectoryWaitsForTheFirst) {
    fs::current_path(dir_);
    LockResult first = system_->lockDirectoryOf("fw.bin");
    ASSERT_EQ(first.error, 0);
    // Nothing to see in the directory: the lock is no file.
    EXPECT_TRUE(fs::is_empty(dir_));

    LockOnAnotherThread other;
    // A lock that does not exclude shows here (unless its thread is slower
    // than this), a right one never does.
    EXPECT_FALSE(other.takenWithin(300ms));
    system_->unlock(first.lock);
    first.error = -1;
    ASSERT_TRUE(other.takenWithin(kGenerousWait));
    EXPECT_EQ(other.result().error, 0);
    other.finish(*system_, first);

    // Released by the other thread, the lock is free again.
    const LockResult again = system_->lockDirectoryOf("fw.bin");
    ASSERT_EQ(again.error, 0);
    system_->unlock(again.lock);
}

TEST_F(Win32System, ALockOfAnotherDirectoryDoesNotWait) {
    fs::create_directory(dir_ / "a");
    fs::create_directory(dir_ / "b");
    fs::current_path(dir_ / "a");
    LockResult first = system_->lockDirectoryOf("fw.bin");
    ASSERT_EQ(first.error, 0);
    fs::current_path(dir_ / "b");

    LockOnAnotherThread other;
    const bool taken = other.takenWithin(kGenerousWait);
    other.finish(*system_, first);
    ASSERT_TRUE(taken);
    EXPECT_EQ(other.result().error, 0);
    if (first.error == 0) {
        system_->unlock(first.lock);
    }
}

TEST_F(Win32System, ALockWhoseHolderEndedIsTakenAtOnce) {
    fs::current_path(dir_);
    // The thread takes the lock and ends holding it, as a run that dies
    // does: the system then lets go of it for that holder.
    LockResult left{};
    std::thread([&left] {
        left = fwsealcode::platform::makeNativeSystem()->lockDirectoryOf("fw.bin");
    }).join();
    ASSERT_EQ(left.error, 0);

    LockOnAnotherThread other;
    const bool taken = other.takenWithin(kGenerousWait);
    LockResult none{-1, -1};
    other.finish(*system_, none);
    ASSERT_TRUE(taken);
    EXPECT_EQ(other.result().error, 0);
    // Only the ended thread's handle is left: its release fails, the close
    // does not.
    system_->unlock(left.lock);
}

// Windows file systems take entry names of up to 255 UTF-16 units, however
// many bytes of UTF-8 those are; the name past it gets the system's error
// for a name too long. Only the entry counts, not the directories before it.
TEST_F(Win32System, ANameIsTooLongPast255UnitsWhateverItsBytes) {
    const auto repeat = [](const std::string& piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) {
            text += piece;
        }
        return text;
    };
    struct Row {
        std::string atTheLimit;  // 255 units
        std::string pastIt;      // 256 units
    };
    for (const Row& row : {
             Row{repeat("a", 255), repeat("a", 256)},
             Row{repeat("\u00e9", 255), repeat("\u00e9", 256)},                // 510 and 512 bytes
             Row{repeat("固", 255), repeat("固", 256)},                        // 765 and 768 bytes
             Row{repeat("\U0001F600", 127) + "a", repeat("\U0001F600", 128)},  // pairs
         }) {
        EXPECT_EQ(system_->nameLengthError(row.atTheLimit), 0) << row.atTheLimit;
        EXPECT_EQ(system_->nameLengthError(name(row.atTheLimit)), 0) << row.atTheLimit;
        EXPECT_EQ(system_->nameLengthError(row.pastIt), kNameTooLong) << row.pastIt;
        EXPECT_EQ(system_->nameLengthError(name(row.pastIt)), kNameTooLong);
    }
    // A name at the limit is one the system makes (in ASCII, which Wine's
    // Unix file names take in as many bytes).
    writeFile(name(repeat("a", 255)), {1});
    EXPECT_EQ(contents(name(repeat("a", 255))), std::vector<std::uint8_t>{1});
    const std::string message = system_->systemMessage(kNameTooLong);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("winapi error"), std::string::npos) << message;
}

}  // namespace
