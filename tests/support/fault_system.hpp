// SPDX-License-Identifier: MIT
// A System for tests that keeps its files in memory and fails on request.
//
// Files are a map from name to bytes; directories are a set of names. Any
// call of a kind (open, read, write, flush, close, size query, rename, removal,
// lock, directory sync) can be made to fail on its Nth occurrence with a
// chosen error code, reads can be cut short to any count, and a file can be
// given other bytes when it is opened, as an image that changes while it is
// sealed. Every call is recorded in order, with the handles it
// used and what it returned, so that a test can check not only what the tool
// left behind but in which order it did it. Work the tool starts beside its
// own thread runs where a test says: at once, once it is waited for, on a
// thread of its own, or not at all (no thread to be had). A test may also
// run an action of its own before a chosen call, to change the files at
// that moment or to hold the call until work beside it has got somewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_names.hpp"
#include "platform/system.hpp"

namespace fwsealcode::testing {

using platform::ErrorCode;
using platform::FileId;

// The error codes the fake hands out on its own; a test may use any others.
inline constexpr ErrorCode kNoSuchFile = 2;
inline constexpr ErrorCode kBadHandle = 9;
inline constexpr ErrorCode kExists = 17;
// The one lock the fake hands out; file handles start above it.
inline constexpr platform::LockId kLockId = 1;
inline constexpr ErrorCode kIsDirectory = 21;
// What a refused thread reports.
inline constexpr ErrorCode kNoThread = 11;
// What a name too long for the directory's file system reports.
inline constexpr ErrorCode kNameTooLong = 36;

// The kinds of call that can be made to fail. Open counts both kinds of open
// (for reading, and the exclusive create).
// Look counts typeOfName, the question of what stands at a name; Name
// counts nameOfOpenFile.
enum class Op {
    Open,
    Read,
    Seek,
    Write,
    Flush,
    Close,
    Size,
    Rename,
    Remove,
    Lock,
    Sync,
    Look,
    Name
};

// One recorded call.
struct Event {
    enum class Kind {
        OpenForReading,
        CreateNew,
        Remove,
        Read,
        Seek,
        Write,
        Flush,
        Close,
        Size,
        Rename,
        SyncDirectory,
        Look,    // a question about what stands at a name (namesOpenFile, typeOfName)
        NameOf,  // the question of an open file's own name (nameOfOpenFile)
        Lock,
        Unlock,
        StandardOutput,
        StandardError,
        StartBeside,     // work started beside the caller; error: no thread to be had
        WaitBeside,      // the caller waits for that work to end
        StartWriteback,  // the writeback of `count` bytes from `offset` of a file started
    };
    Kind kind = Kind::Read;
    std::string name;       // the path of an open, removal or size query, the old name of a rename,
                            // the directory of a lock or a directory sync
    std::string newName;    // the new name of a rename
    FileId file = -1;       // the handle an open or lock gave, or the one a call used
    std::size_t count = 0;  // bytes asked for (read) or given (write); the offset of a seek
    std::size_t delivered = 0;  // bytes a read delivered
    std::uint64_t offset = 0;   // where a writeback starts
    ErrorCode error = 0;        // what the call reported
    std::string text;           // what went to standard output or standard error
};

// Where work started beside the caller (startBeside) runs.
enum class BesideRun {
    AtWait,    // on the caller's thread once it waits; never when its handle goes unwaited
    AtStart,   // on the caller's thread at once, before startBeside returns
    OnThread,  // on a thread of its own, as on a real system: its handle joins it, waiting
               // kBesideBound at most; work that has not ended by then ends the test program
    Refused,   // no thread to be had: startBeside gives nothing
};

// How long a handle of OnThread waits for its work to end before it ends
// the test program: ample for the work of a test, short enough that a
// second reading its owner never told to end fails the test instead of
// hanging it.
inline constexpr std::chrono::seconds kBesideBound{5};

// The name of a BesideRun, for the names of test cases.
inline std::string_view besideRunName(BesideRun how) {
    switch (how) {
        case BesideRun::AtWait:
            return "AtWait";
        case BesideRun::AtStart:
            return "AtStart";
        case BesideRun::OnThread:
            return "OnThread";
        case BesideRun::Refused:
            return "Refused";
    }
    return "Unknown";
}

class FaultSystem final : public platform::System {
  public:
    FaultSystem() = default;

    // --- the file system ----------------------------------------------------
    void addFile(const std::string& name, std::vector<std::uint8_t> bytes);
    void addFile(const std::string& name, std::string_view bytes);
    void addDirectory(const std::string& name);
    bool hasFile(const std::string& name) const;
    // From now on `alias` opens the file `name` as Windows opens one file
    // under another case or with trailing dots and spaces: its opens, size
    // and looks are those of `name`, and the file's own name stays `name`.
    void addAlias(const std::string& alias, const std::string& name);
    // What typeOf and typeOfName answer for `name` from now on, whatever it
    // holds: a FIFO or a device keeps its bytes as a file and reports Other.
    void setType(const std::string& name, platform::FileType type);
    // Which system's rules the names follow: POSIX unless set.
    void setNameRules(platform::NameRules rules) { rules_ = rules; }
    // The longest name nameLengthError lets pass, counted by those rules: 255
    // unless set.
    void setNameLimit(std::size_t limit) { nameLimit_ = limit; }
    // The bytes of a file; the test fails loudly elsewhere if it is missing.
    std::optional<std::vector<std::uint8_t>> file(const std::string& name) const;
    // Every file with its bytes, in name order.
    const std::map<std::string, std::vector<std::uint8_t>>& files() const { return files_; }

    // --- faults -------------------------------------------------------------
    // The `nth` call (counting from 1) of kind `op` fails with `error`. A
    // failing read delivers nothing, unless `withBytes` is set: then it
    // delivers what it would have delivered, together with the failure.
    void failNth(Op op, int nth, ErrorCode error, bool withBytes = false);
    // The `nth` call of kind `op` throws std::bad_alloc, as an allocation
    // made there would when memory runs short (on whatever thread it runs).
    void runOutOfMemoryAt(Op op, int nth);
    // The first read through the handle `file` throws std::bad_alloc: a
    // part read on a thread of its own that runs short of memory (handles
    // are numbered in the order of the opens, from 3).
    void runOutOfMemoryAtReadOf(FileId file) { outOfMemoryAtReadOf_ = file; }
    // Caps the count of every read: the function gets the number of bytes
    // asked for and the ordinal of the read (from 1), and gives at most how
    // many to deliver. A cap of 0 is raised to 1 so that reads make progress.
    void capReads(std::function<std::size_t(std::size_t asked, int ordinal)> cap);
    // The read that delivers a file's last bytes reports the end at once,
    // instead of a further read delivering 0 bytes and the end.
    void reportEndWithLastBytes(bool on) { endWithLastBytes_ = on; }
    // What processorCount() answers: 1 unless set, so that a test runs one
    // thread unless it asks for more.
    void setProcessors(std::size_t count) { processors_ = count; }
    // Where work started beside the caller runs: AtWait unless set, so that
    // its calls come in the order of work done one after the other.
    void runBeside(BesideRun how) { beside_ = how; }
    // When `name` is opened for reading for the `nth` time (from 1), it holds
    // `bytes` from then on: the image was rebuilt between two readings.
    void replaceOnOpen(const std::string& name, int nth, std::vector<std::uint8_t> bytes);
    // Before the `nth` call (from 1) of kind `op` is carried out, `action`
    // runs on the calling thread, outside the fake's lock: it may change the
    // files (an image replaced after its readings) or wait until work beside
    // the caller has got somewhere.
    void beforeNth(Op op, int nth, std::function<void()> action);
    // When `name` is opened for reading for the `nth` time (from 1), another
    // file holding `bytes` has been renamed over it just before: the handles
    // open on the old file still read its old bytes, and the name no longer
    // names them.
    void renameOverOnOpen(const std::string& name, int nth, std::vector<std::uint8_t> bytes);

    // --- the record ---------------------------------------------------------
    const std::vector<Event>& events() const { return events_; }
    // Everything written to standard output, and to standard error, joined.
    std::string standardOutput() const;
    std::string standardError() const;
    // The handles closed, in order.
    std::vector<FileId> closedHandles() const;
    // The handles that are still open.
    std::vector<FileId> openHandles() const;
    // Whether a lock of the current directory is held now.
    bool lockHeld() const { return lockHeld_; }
    // The handle the `nth` successful open of `name` gave (from 1), or -1.
    FileId handleOf(const std::string& name, int nth = 1) const;
    // The position in events() of the first event of `kind`, or events().size().
    std::size_t firstIndexOf(Event::Kind kind) const;
    // The position in events() of the last event of `kind`, or events().size().
    std::size_t lastIndexOf(Event::Kind kind) const;
    // How many events of `kind` there are.
    std::size_t countOf(Event::Kind kind) const;
    // A one-line description of every event, for failure messages.
    std::string describe() const;
    // Records that the caller waits for work beside it (for FakeBeside).
    void recordBesideWait();

    // --- the System ---------------------------------------------------------
    platform::OpenResult openForReading(const std::string& path) override;
    // As openForReading: a FIFO here has its bytes already.
    platform::OpenResult openForReadingNoWait(const std::string& path) override;
    platform::OpenResult createNew(const std::string& path) override;
    ErrorCode removeName(const std::string& path) override;
    platform::ReadResult read(FileId file, std::span<std::uint8_t> buffer) override;
    ErrorCode seekTo(FileId file, std::uint64_t offset) override;
    std::size_t processorCount() override { return processors_; }
    std::unique_ptr<platform::Beside> startBeside(platform::BesideWork work) override;
    ErrorCode write(FileId file, std::span<const std::uint8_t> bytes) override;
    ErrorCode flush(FileId file) override;
    void startWriteback(FileId file, std::uint64_t offset, std::uint64_t length) override;
    ErrorCode close(FileId file) override;
    bool namesOpenFile(FileId file, const std::string& path) override;
    // The name of the file the handle was opened on, an alias resolved.
    platform::NameResult nameOfOpenFile(FileId file, const std::string& path) override;
    platform::SizeResult fileSize(const std::string& path) override;
    ErrorCode rename(const std::string& from, const std::string& to) override;
    platform::FileTypeResult typeOf(FileId file) override;
    platform::FileTypeResult typeOfName(const std::string& path) override;
    bool namesEntryOfCurrentDirectory(const std::string& name) override;
    bool namesEntryOfItsDirectory(const std::string& path) override;
    ErrorCode nameLengthError(const std::string& path) override;
    // Their events bear the directory's name.
    ErrorCode syncDirectoryOf(const std::string& path) override;
    platform::LockResult lockDirectoryOf(const std::string& path) override;
    void unlock(platform::LockId lock) override;
    void writeStandardOutput(std::string_view text) override;
    void writeStandardError(std::string_view text) override;
    // "error <code>": the same text for a code on every machine.
    std::string systemMessage(ErrorCode error) override;

  private:
    struct Handle {
        std::string name;
        bool writable = false;
        std::size_t position = 0;
        // The bytes of a file another was renamed over since the open: the
        // handle reads them, and its name is no longer the file's.
        std::optional<std::vector<std::uint8_t>> renamedOver;
    };
    struct Fault {
        ErrorCode error = 0;
        bool withBytes = false;
        bool outOfMemory = false;
    };

    // Runs the action planned before the coming call of kind `op`, if any.
    void runBefore(Op op);
    // Counts a call of kind `op` and gives the fault planned for it, if any;
    // throws std::bad_alloc where that is the fault.
    std::optional<Fault> nextCall(Op op);
    platform::OpenResult open(const std::string& path, bool forWriting);
    // What stands at `path`, without a record.
    platform::FileTypeResult typeAt(const std::string& path) const;
    // The file's name that `path` stands for: an alias's file, else `path`.
    std::string resolved(const std::string& path) const;
    // Records a call that only succeeds or fails.
    ErrorCode simpleCall(Event::Kind kind, Op op, FileId file, ErrorCode otherwise);

    std::map<std::string, std::vector<std::uint8_t>> files_;
    std::set<std::string> directories_;
    std::map<std::string, platform::FileType> types_;
    platform::NameRules rules_ = platform::NameRules::Posix;
    std::size_t nameLimit_ = 255;
    std::map<FileId, Handle> handles_;
    FileId nextHandle_ = 3;
    std::map<Op, int> calls_;
    std::map<std::pair<Op, int>, Fault> faults_;
    std::map<std::pair<Op, int>, std::function<void()>> before_;
    std::function<std::size_t(std::size_t, int)> cap_;
    bool endWithLastBytes_ = false;
    std::size_t processors_ = 1;
    BesideRun beside_ = BesideRun::AtWait;
    std::map<std::pair<std::string, int>, std::vector<std::uint8_t>> replacements_;
    std::map<std::pair<std::string, int>, std::vector<std::uint8_t>> renamesOver_;
    std::map<std::string, std::string> aliases_;
    std::map<std::string, int> readOpens_;
    bool lockHeld_ = false;
    FileId outOfMemoryAtReadOf_ = -1;
    std::vector<Event> events_;
    // A check reads the parts of a large file on threads side by side: every
    // call of the System, and every look at the record, takes this lock.
    mutable std::recursive_mutex mutex_;
};

std::vector<std::uint8_t> bytesOf(std::string_view text);

}  // namespace fwsealcode::testing
