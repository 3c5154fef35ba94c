// SPDX-License-Identifier: MIT
// The POSIX System against the real kernel: a write that the kernel cuts
// short at the file-size limit, and reads and writes that a signal
// interrupts while they wait on a pipe. Every limit, handler and signal mask
// a test changes is put back when it ends.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "support/bytes.hpp"

namespace {

namespace fs = std::filesystem;
using fwsealcode::platform::ErrorCode;
using fwsealcode::platform::FileId;
using fwsealcode::platform::ReadStatus;
using fwsealcode::platform::System;
using fwsealcode::testing::Bytes;
using fwsealcode::testing::operator+;
using fwsealcode::testing::pattern;

// A lower soft limit on the size of the files the process writes, for the
// life of the object.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        set_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0 &&
               (old_.rlim_max == RLIM_INFINITY || old_.rlim_max >= bytes);
        if (set_) {
            rlimit lower = old_;
            lower.rlim_cur = bytes;
            set_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
        }
    }
    ~FileSizeLimit() {
        if (set_) {
            (void)::setrlimit(RLIMIT_FSIZE, &old_);
        }
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return set_; }

  private:
    rlimit old_{};
    bool set_ = false;
};

// A disposition for one signal, installed without SA_RESTART so that a
// waiting call the signal interrupts fails with EINTR, and the signal
// unblocked in the calling thread; both are put back at the end.
class SignalDisposition {
  public:
    SignalDisposition(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed_ = ::sigaction(signal_, &action, &old_) == 0;
        sigset_t only{};
        sigemptyset(&only);
        sigaddset(&only, signal_);
        (void)::pthread_sigmask(SIG_UNBLOCK, &only, &oldMask_);
    }
    ~SignalDisposition() {
        (void)::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        if (installed_) {
            (void)::sigaction(signal_, &old_, nullptr);
        }
    }
    SignalDisposition(const SignalDisposition&) = delete;
    SignalDisposition& operator=(const SignalDisposition&) = delete;
    bool installed() const { return installed_; }

  private:
    int signal_;
    struct sigaction old_ {};
    sigset_t oldMask_{};
    bool installed_ = false;
};

// The handler can reach nothing but a lock-free counter.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> signalsHandled{0};
extern "C" void countSignal(int) {
    signalsHandled.fetch_add(1);
}

// A pipe whose two ends are closed at the end, the write end on request
// before that.
class Pipe {
  public:
    Pipe() { ok_ = ::pipe(fds_) == 0; }
    ~Pipe() {
        closeWriteEnd();
        if (ok_) {
            ::close(fds_[0]);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return ok_; }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeWriteEnd() {
        if (ok_ && fds_[1] >= 0) {
            ::close(fds_[1]);
            fds_[1] = -1;
        }
    }

  private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Every step below waits for the other thread at most this often, 1 ms
// apart, so that a run that goes wrong ends instead of hanging.
constexpr int kMostPolls = 20000;

// What /proc says the thread is doing: the system call it is waiting in and
// its first argument, or "running". Linux only.
std::string callOf(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string line;
    std::getline(in, line);
    return line;
}

bool procShowsCalls() {
    return !callOf(currentThreadId()).empty();
}

// Waits until `thread` sleeps in the system call `number` on descriptor `fd`
// (any descriptor for -1): a signal then interrupts that very call, not one
// before or after it.
bool waitUntilWaitingIn(pid_t thread, long number, int fd) {
    for (int poll = 0; poll < kMostPolls; ++poll) {
        std::istringstream fields(callOf(thread));
        long call = -1;
        unsigned long first = 0;
        if (fields >> call >> std::hex >> first && call == number &&
            (fd == -1 || first == static_cast<unsigned long>(fd))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool waitForSignalsHandled(int count) {
    for (int poll = 0; poll < kMostPolls; ++poll) {
        if (signalsHandled.load() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Hits `thread` with SIGUSR1 `count` times, each time once it is seen asleep
// in the system call `number` on `fd` and the signal before has been handled:
// a call that goes on after one signal must also go on after the next one,
// which finds it waiting again. Whether every signal found it waiting.
bool interruptWhileWaiting(pthread_t thread, pid_t id, long number, int fd, int count) {
    for (int hit = 1; hit <= count; ++hit) {
        if (!waitUntilWaitingIn(id, number, fd)) {
            return false;
        }
        (void)::pthread_kill(thread, SIGUSR1);
        if (!waitForSignalsHandled(hit)) {
            return false;
        }
    }
    return true;
}

void writeAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

Bytes readToEnd(int fd) {
    Bytes all;
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return all;
        }
        all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    }
}

// Fills the pipe until not one more byte fits; gives the bytes it took.
Bytes fillToTheBrim(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    Bytes filled;
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}}) {
        const Bytes bytes(piece, 0xEE);
        while (::write(fd, bytes.data(), piece) == static_cast<ssize_t>(piece)) {
            filled.insert(filled.end(), bytes.begin(), bytes.end());
        }
    }
    (void)::fcntl(fd, F_SETFL, flags);
    return filled;
}

class PosixSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::current_path() / (std::string("posix_system_") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        signalsHandled = 0;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string name(const std::string& leaf) const { return (dir_ / leaf).string(); }

    Bytes fileBytes(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::unique_ptr<System> system_ = fwsealcode::platform::makeNativeSystem();
    fs::path dir_;
};

// A call that waits on a pipe, to be hit by SIGUSR1 while it waits. Seeing it
// wait needs /proc (Linux).
class InterruptedCall : public PosixSystem {
  protected:
    void SetUp() override {
        PosixSystem::SetUp();
#if !defined(__linux__)
        GTEST_SKIP() << "needs /proc to see the call waiting";
#endif
        if (!procShowsCalls()) {
            GTEST_SKIP() << "/proc does not show system calls here";
        }
        ASSERT_TRUE(pipe.ok());
        ASSERT_TRUE(handler.installed());
    }

    Pipe pipe;
    const SignalDisposition handler{SIGUSR1, countSignal};
};

TEST_F(PosixSystem, FileSizeLimitWriteErrorKeepsTheBytesBefore) {
    constexpr std::size_t kLimit = 100000;
    const Bytes bytes = pattern(150000);
    const std::span<const std::uint8_t> all(bytes);
    const std::string path = name("fw.bin.sum32");
    const auto opened = system_->createNew(path);
    ASSERT_EQ(opened.error, 0);

    ErrorCode first = -1;
    ErrorCode second = -1;
    {
        // Past the limit the kernel would otherwise stop the process.
        const SignalDisposition quiet(SIGXFSZ, SIG_IGN);
        const FileSizeLimit limit(kLimit);
        ASSERT_TRUE(quiet.installed());
        ASSERT_TRUE(limit.set());
        first = system_->write(opened.file, all.first(40000));
        // The limit falls 60,000 bytes into this one: the kernel takes those
        // and refuses the rest.
        second = system_->write(opened.file, all.subspan(40000));
    }
    EXPECT_EQ(system_->close(opened.file), 0);

    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, EFBIG) << system_->systemMessage(second);
    EXPECT_EQ(system_->systemMessage(EFBIG), "File too large");
    EXPECT_EQ(fileBytes(path), Bytes(bytes.begin(), bytes.begin() + kLimit));
}

TEST_F(InterruptedCall, ReadWhileWaitingDeliversTheData) {
    const Bytes data = pattern(3000);
    const int in = pipe.readEnd();
    const pthread_t reader = ::pthread_self();
    const pid_t readerId = currentThreadId();
    bool interrupted = false;

    // The data comes only after two signals have hit the waiting read, the
    // second one the read taken up again after the first.
    std::thread writer([&] {
        interrupted = interruptWhileWaiting(reader, readerId, SYS_read, in, 2);
        writeAll(pipe.writeEnd(), data);
        pipe.closeWriteEnd();
    });
    Bytes got;
    std::vector<std::uint8_t> chunk(8192);
    fwsealcode::platform::ReadResult result;
    do {
        result = system_->read(static_cast<FileId>(in), chunk);
        got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<long>(result.count));
    } while (result.status == ReadStatus::More);
    writer.join();

    ASSERT_TRUE(interrupted) << "the read was not seen waiting before each signal";
    EXPECT_EQ(signalsHandled.load(), 2);
    EXPECT_EQ(result.status, ReadStatus::EndOfFile) << system_->systemMessage(result.error);
    EXPECT_EQ(got, data);
}

TEST_F(InterruptedCall, WriteOnAFullPipeDeliversEveryByte) {
    const Bytes already = fillToTheBrim(pipe.writeEnd());
    ASSERT_FALSE(already.empty());
    // Several pipes' worth: after the signal the write still waits for the
    // reader again and again.
    const Bytes data = pattern(300000);
    const int in = pipe.readEnd();
    const int out = pipe.writeEnd();
    const pthread_t writer = ::pthread_self();
    const pid_t writerId = currentThreadId();
    bool interrupted = false;
    Bytes received;

    // The reader drains the pipe only after two signals have hit the
    // waiting write (which has placed no byte yet, so each one fails it with
    // EINTR), and reads until the write end is closed.
    std::thread reader([&] {
        interrupted = interruptWhileWaiting(writer, writerId, SYS_write, out, 2);
        received = readToEnd(in);
    });
    const ErrorCode error = system_->write(static_cast<FileId>(out), data);
    pipe.closeWriteEnd();
    reader.join();

    ASSERT_TRUE(interrupted) << "the write was not seen waiting before each signal";
    EXPECT_EQ(signalsHandled.load(), 2);
    EXPECT_EQ(error, 0) << system_->systemMessage(error);
    const Bytes expected = already + data;
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the bytes came out changed or out of order";
}

// Reads exactly `count` bytes (fewer only at the end of the pipe).
Bytes readExactly(int fd, std::size_t count) {
    Bytes got(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, got.data() + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    got.resize(done);
    return got;
}

TEST_F(InterruptedCall, WriteAfterSomeBytesGoesOnWithTheRest) {
    // More than the pipe holds: the write places what fits and waits; the
    // reader takes part of it, the write places more and waits again, and a
    // signal then ends that call with the count it placed. The rest must
    // follow from there, or the upgrade file would hold some bytes twice.
    const Bytes data = pattern(400000);
    const int in = pipe.readEnd();
    const int out = pipe.writeEnd();
    const pthread_t writer = ::pthread_self();
    const pid_t writerId = currentThreadId();
    bool interrupted = false;
    Bytes received;

    std::thread reader([&] {
        if (!waitUntilWaitingIn(writerId, SYS_write, out)) {
            return;
        }
        received = readExactly(in, 100000);
        interrupted = interruptWhileWaiting(writer, writerId, SYS_write, out, 1);
        const Bytes rest = readToEnd(in);
        received.insert(received.end(), rest.begin(), rest.end());
    });
    const ErrorCode error = system_->write(static_cast<FileId>(out), data);
    pipe.closeWriteEnd();
    reader.join();

    ASSERT_TRUE(interrupted) << "the write was not seen waiting after the first bytes were read";
    EXPECT_EQ(error, 0) << system_->systemMessage(error);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the bytes came out changed, repeated or out of order";
}

// --- the working name ------------------------------------------------------

// Writes `bytes` to a new file at `path` through the standard library, apart
// from the System under test.
void plantFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TEST_F(PosixSystem, CreateNewMakesAFileOfItsOwnAndFollowsNothing) {
    const Bytes victim = {'v', 'i', 'c', 't', 'i', 'm'};
    plantFile(name("victim"), victim);
    plantFile(name("old.sum32"), {1, 2, 3});
    fs::create_symlink(dir_ / "victim", dir_ / "link.sum32");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.sum32");
    for (const char* leaf : {"old.sum32", "link.sum32", "dangling.sum32"}) {
        SCOPED_TRACE(leaf);
        const auto created = system_->createNew(name(leaf));
        EXPECT_EQ(created.error, EEXIST);
        if (created.error == 0) {
            (void)system_->close(created.file);
        }
    }
    EXPECT_EQ(fileBytes(name("victim")), victim);
    EXPECT_EQ(fileBytes(name("old.sum32")), (Bytes{1, 2, 3}));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

    const mode_t oldMask = ::umask(022);
    const auto created = system_->createNew(name("fw.bin.sum32"));
    ::umask(oldMask);
    ASSERT_EQ(created.error, 0);
    EXPECT_EQ(system_->write(created.file, Bytes{7, 7}), 0);
    EXPECT_EQ(system_->flush(created.file), 0);
    EXPECT_EQ(system_->close(created.file), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(name("fw.bin.sum32").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644U);
    EXPECT_EQ(fileBytes(name("fw.bin.sum32")), (Bytes{7, 7}));
}

TEST_F(PosixSystem, TwoHandlesReadFromWhereEachWasMoved) {
    // A check reads the parts of a large file side by side, each through a
    // handle of its own moved to where its part begins.
    Bytes bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    plantFile(name("fw.upg"), bytes);
    const auto first = system_->openForReading(name("fw.upg"));
    const auto second = system_->openForReading(name("fw.upg"));
    ASSERT_EQ(first.error, 0);
    ASSERT_EQ(second.error, 0);
    Bytes chunk(10);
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
    // The other handle still reads from its own start; past the end is the end.
    EXPECT_EQ(system_->read(first.file, chunk).count, 10U);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), bytes.begin()));
    ASSERT_EQ(system_->seekTo(second.file, 400000), 0);
    EXPECT_EQ(system_->read(second.file, chunk).status, ReadStatus::EndOfFile);
    // A handle that is not open is refused.
    EXPECT_EQ(system_->seekTo(-1, 0), EBADF);
    EXPECT_EQ(system_->close(second.file), 0);
    EXPECT_EQ(system_->close(first.file), 0);
}

TEST_F(PosixSystem, TheProcessorCountIsWhatThisProcessMayRunOn) {
    // A check reads a large file in as many parts as the processors it may
    // use: under taskset or in a container's share, not all the machine's.
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(system_->processorCount(), static_cast<std::size_t>(CPU_COUNT(&before)));
    std::size_t first = 0;
    while (!CPU_ISSET(first, &before)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t counted = system_->processorCount();
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(counted, 1U);
}

TEST_F(PosixSystem, RemoveNameTakesTheNameOnlyAbsentIsDone) {
    const Bytes victim = {'v', 'i', 'c', 't', 'i', 'm'};
    plantFile(name("victim"), victim);
    plantFile(name("file"), {1});
    fs::create_symlink(dir_ / "victim", dir_ / "link");
    fs::create_hard_link(dir_ / "victim", dir_ / "hard");
    ASSERT_EQ(::mkfifo(name("fifo").c_str(), 0644), 0);
    for (const char* leaf : {"file", "link", "hard", "fifo", "absent"}) {
        SCOPED_TRACE(leaf);
        EXPECT_EQ(system_->removeName(name(leaf)), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / leaf)));
    }
    EXPECT_EQ(fileBytes(name("victim")), victim);

    fs::create_directory(dir_ / "dir");
    const ErrorCode error = system_->removeName(name("dir"));
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(system_->systemMessage(error), "Is a directory");
    EXPECT_TRUE(fs::is_directory(dir_ / "dir"));
}

TEST_F(PosixSystem, NamesOpenFileSeesTheNameNotWhereALinkLeads) {
    plantFile(name("fw.bin"), {1, 2, 3});
    plantFile(name("other.bin"), {1, 2, 3});
    fs::create_hard_link(dir_ / "fw.bin", dir_ / "hard.sum32");
    fs::create_symlink(dir_ / "fw.bin", dir_ / "soft.sum32");
    const auto opened = system_->openForReading(name("fw.bin"));
    ASSERT_EQ(opened.error, 0);
    EXPECT_TRUE(system_->namesOpenFile(opened.file, name("fw.bin")));
    EXPECT_TRUE(system_->namesOpenFile(opened.file, name("hard.sum32")));
    // A symbolic link may go: removing it leaves the image whole.
    EXPECT_FALSE(system_->namesOpenFile(opened.file, name("soft.sum32")));
    EXPECT_FALSE(system_->namesOpenFile(opened.file, name("other.bin")));
    EXPECT_FALSE(system_->namesOpenFile(opened.file, name("missing.bin")));
    EXPECT_EQ(system_->close(opened.file), 0);
}

// --- the lock of the current directory --------------------------------------

// The test's own directory as the current one, for the life of the object:
// the lock is the current directory's, and other tests run beside this one.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const fs::path& dir) : old_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~WorkingDirectory() { fs::current_path(old_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    fs::path old_;
};

// What stands at a name, and what a handle is open on: a link is a link as a
// name, and the file it leads to as a handle; a FIFO opens at once without
// a writer when asked not to wait, and is neither a file nor a directory.
TEST_F(PosixSystem, TypesOfNamesAndOfHandles) {
    using fwsealcode::platform::FileType;
    { std::ofstream(name("file")) << "bytes"; }
    fs::create_directory(name("dir"));
    ASSERT_EQ(::mkfifo(name("fifo").c_str(), 0600), 0);
    fs::create_symlink(name("file"), name("link"));
    fs::create_symlink(name("missing"), name("dangling"));
    struct Row {
        std::string path;
        FileType asName;
        FileType asHandle;  // Missing: no handle opens
    };
    const std::vector<Row> rows = {
        {name("file"), FileType::Regular, FileType::Regular},
        {name("dir"), FileType::Directory, FileType::Directory},
        {name("fifo"), FileType::Other, FileType::Other},
        {"/dev/null", FileType::Other, FileType::Other},
        {name("link"), FileType::SymbolicLink, FileType::Regular},
        {name("dangling"), FileType::SymbolicLink, FileType::Missing},
        {name("missing"), FileType::Missing, FileType::Missing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto named = system_->typeOfName(row.path);
        EXPECT_EQ(named.error, 0);
        EXPECT_EQ(named.type, row.asName);
        const auto opened = system_->openForReadingNoWait(row.path);
        if (row.asHandle == FileType::Missing) {
            EXPECT_EQ(opened.error, ENOENT);
            continue;
        }
        ASSERT_EQ(opened.error, 0);
        const auto open = system_->typeOf(opened.file);
        EXPECT_EQ(open.error, 0);
        EXPECT_EQ(open.type, row.asHandle);
        // Reads wait again once open: a FIFO with no writer is at its end.
        if (row.asHandle != FileType::Directory) {
            std::uint8_t byte = 0;
            const auto got = system_->read(opened.file, {&byte, 1});
            EXPECT_NE(got.status, ReadStatus::Failed) << system_->systemMessage(got.error);
        }
        EXPECT_EQ(system_->close(opened.file), 0);
    }
    EXPECT_EQ(system_->typeOfName(name("file/below")).error, ENOTDIR);
}

TEST_F(PosixSystem, DirectoryLockMakesASecondOneWaitForTheFirst) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs /proc to see the second lock waiting";
#else
    if (!procShowsCalls()) {
        GTEST_SKIP() << "/proc does not show system calls here";
    }
    const WorkingDirectory here(dir_);
    const auto first = system_->lockDirectoryOf("fw.bin");
    ASSERT_EQ(first.error, 0) << system_->systemMessage(first.error);

    std::atomic<pid_t> waiter{0};
    std::atomic<bool> acquired{false};
    std::thread second([&] {
        waiter = currentThreadId();
        const auto got = system_->lockDirectoryOf("fw.bin");
        acquired = got.error == 0;
        if (got.error == 0) {
            system_->unlock(got.lock);
        }
    });
    while (waiter.load() == 0) {
        std::this_thread::yield();
    }
    // Seen asleep in flock while the first lock is held: the lock is
    // exclusive. Its descriptor is the System's own, so any will do.
    const bool waiting = waitUntilWaitingIn(waiter.load(), SYS_flock, -1);
    EXPECT_TRUE(waiting) << "the second lock did not wait";
    EXPECT_FALSE(acquired.load());
    system_->unlock(first.lock);
    second.join();
    EXPECT_TRUE(acquired.load());
#endif
}

// Runs `body` in a child process that SIGALRM ends after `seconds`; gives
// the child's exit status, or -1 when it died by a signal (the alarm).
int inChildWithin(unsigned seconds, int (*body)()) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PosixSystem, TheDirectoryLockIsLetGoWhenItsProcessEnds) {
    const WorkingDirectory here(dir_);
    // A run that dies holding the lock must not stop the next one, which
    // gets it at once (the alarm ends a child still waiting after 20 s).
    const auto lockAndLeave = [] {
        const auto held = fwsealcode::platform::makeNativeSystem()->lockDirectoryOf("fw.bin");
        return held.error == 0 ? 0 : 1;  // ends without letting go
    };
    ASSERT_EQ(inChildWithin(20, lockAndLeave), 0);
    ASSERT_EQ(inChildWithin(20, lockAndLeave), 0) << "the lock of a dead run was still held";
}

TEST_F(PosixSystem, TheDirectorySyncWorksInAWritableDirectory) {
    const WorkingDirectory here(dir_);
    EXPECT_EQ(system_->syncDirectoryOf("fw.bin"), 0);
}

TEST_F(PosixSystem, DirectoryNotOpenedOrSyncedIsASyncError) {
    // The stamped name is safe from a crash only once its directory is on
    // stable storage: a directory that cannot be opened is not synced, and
    // neither is one whose fsync fails (Linux's /proc takes no fsync).
    EXPECT_EQ(system_->syncDirectoryOf(name("missing/fw.bin.sum32[06000000]")), ENOENT);
#if defined(__linux__)
    const ErrorCode error = system_->syncDirectoryOf("/proc/fw.bin.sum32[06000000]");
    EXPECT_EQ(error, EINVAL) << system_->systemMessage(error);
#endif
}

// A name is held to its directory's file system's own limit, in bytes,
// whatever characters make them up: at the limit it passes and can be made;
// one byte past it gets the very error the open gives.
TEST_F(PosixSystem, ANameTooLongGetsTheErrorOfItsOpen) {
    const long limit = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    if (limit < 4) {
        GTEST_SKIP() << "this file system tells no limit on names";
    }
    const auto size = static_cast<std::size_t>(limit);
    const WorkingDirectory here(dir_);
    for (const std::string& start : {std::string("a"), std::string("固件")}) {
        const std::string atTheLimit = start + std::string(size - start.size(), 'b');
        EXPECT_EQ(system_->nameLengthError(atTheLimit), 0) << start;
        EXPECT_EQ(system_->nameLengthError(name(atTheLimit)), 0) << start;
        const auto created = system_->createNew(atTheLimit);
        EXPECT_EQ(created.error, 0) << start;
        if (created.error == 0) {
            EXPECT_EQ(system_->close(created.file), 0);
        }
        const std::string pastIt = atTheLimit + "b";
        EXPECT_EQ(system_->nameLengthError(pastIt), ENAMETOOLONG) << start;
        EXPECT_EQ(system_->nameLengthError(name(pastIt)), ENAMETOOLONG) << start;
        EXPECT_EQ(system_->createNew(pastIt).error, ENAMETOOLONG) << start;
    }
    EXPECT_EQ(system_->systemMessage(ENAMETOOLONG), std::strerror(ENAMETOOLONG));
    // A directory that cannot be asked sets no limit: the open says what it finds.
    EXPECT_EQ(system_->nameLengthError(name("missing/") + std::string(size + 1, 'c')), 0);
}

}  // namespace
