// SPDX-License-Identifier: MIT
// The one door to the operating system.
//
// Everything the tool does to files, standard output and standard error goes
// through a System. The real ones live beside this header (POSIX and Win32);
// tests hand the tool their own. Names are UTF-8 throughout: an
// implementation converts them for its system where it must.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace fwsealcode::platform {

// A system error code: errno on POSIX, GetLastError() on Windows. 0 is "no error".
using ErrorCode = std::int64_t;

// An open file as the system knows it: a descriptor on POSIX, a HANDLE on Windows.
using FileId = std::intptr_t;

struct OpenResult {
    FileId file = -1;
    ErrorCode error = 0;  // 0 when the open succeeded
};

enum class ReadStatus {
    More,       // the read worked; the file may hold more bytes
    EndOfFile,  // nothing more to read
    Failed,     // the read failed with `error`
};

// A read may deliver bytes and a condition at once; the bytes count first.
struct ReadResult {
    std::size_t count = 0;
    ReadStatus status = ReadStatus::More;
    ErrorCode error = 0;
};

// A held lock, as the system knows it: a descriptor on POSIX, a HANDLE on Windows.
using LockId = std::intptr_t;

struct LockResult {
    LockId lock = -1;
    ErrorCode error = 0;  // 0 when the lock is held
};

struct SizeResult {
    std::int64_t size = 0;
    ErrorCode error = 0;
};

struct NameResult {
    std::string name;
    ErrorCode error = 0;  // 0 when the system could tell
};

// What stands at a name, or what a handle is open on.
enum class FileType {
    Missing,       // nothing stands at the name
    Regular,       // a file of bytes with a length
    Directory,     //
    SymbolicLink,  // only for a name, which is never followed
    Other,         // a FIFO, a character or block device, a socket
};

struct FileTypeResult {
    FileType type = FileType::Missing;
    ErrorCode error = 0;  // the system could not tell
};

// Work that runs on a thread of its own beside the thread that started it
// (System::startBeside). The handle only waits for it: nothing in it tells
// the work to end. Work that must end early (a second reading once the
// build has failed) is told so by its owner through the work's own state,
// set and notified under a mutex the work waits on (as CopyProgress::stop
// does), never by a stop token: MinGW's threads under Wine now and then
// lose a stop token's wake-up, and a run then waits for ever with the
// directory's lock held.
class Beside {
  public:
    Beside() = default;
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    // Waits until the work has ended (unless wait() already did): on every
    // way out of the holder's scope, a throw included, nothing the work
    // uses goes away under it. The owner tells the work to end first.
    virtual ~Beside() = default;
    // Waits until the work has ended.
    virtual void wait() = 0;
};

// The work handed to a thread. It must not throw, and it ends by itself or
// when its owner tells it to through its own state, under a mutex.
using BesideWork = std::function<void()>;

class System {
  public:
    System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    virtual ~System() = default;

    // Opens an existing file for reading only.
    virtual OpenResult openForReading(const std::string& path) = 0;
    // The same, but a FIFO opens at once instead of waiting for a writer
    // (reads still wait for bytes): a checker looks at what a name is
    // before it reads, and must not hang on a FIFO no one writes to.
    virtual OpenResult openForReadingNoWait(const std::string& path) = 0;
    // Creates `path` as a new file of this run, open for writing only, with
    // permission 0644 before the umask. Fails when anything at all stands at
    // the name, a symbolic link included: nothing is followed or reused.
    virtual OpenResult createNew(const std::string& path) = 0;
    // Removes the name `path` itself: a link goes, never what it points to.
    // 0 when nothing stands at the name afterwards, also when nothing stood
    // there before.
    virtual ErrorCode removeName(const std::string& path) = 0;
    // Reads up to buffer.size() bytes.
    virtual ReadResult read(FileId file, std::span<std::uint8_t> buffer) = 0;
    // Moves the position of a file opened for reading to `offset` bytes from
    // its start: the next read begins there (a check reads the parts of a
    // large file side by side, each through a handle of its own).
    virtual ErrorCode seekTo(FileId file, std::uint64_t offset) = 0;
    // Writes all of `bytes`, or fails: a write that cannot place every byte is
    // an error (0 means every byte was written).
    virtual ErrorCode write(FileId file, std::span<const std::uint8_t> bytes) = 0;
    // Moves the file's data to stable storage (fsync, FlushFileBuffers).
    virtual ErrorCode flush(FileId file) = 0;
    // Starts moving the `length` bytes from `offset` of a file being written
    // to stable storage, without waiting for them, so that the disk writes
    // while the rest is still being made and the flush at the end finds
    // little left to do. Only a hint: nothing to report; the flush still
    // waits for every byte and reports what failed.
    virtual void startWriteback(FileId /*file*/, std::uint64_t /*offset*/,
                                std::uint64_t /*length*/) {}
    virtual ErrorCode close(FileId file) = 0;
    // True when the name `path` itself, not followed, is the very file `file`
    // is open on (a hard link to it, or the file a symbolic link elsewhere
    // led to); false for another file, for a symbolic link and for no file.
    virtual bool namesOpenFile(FileId file, const std::string& path) = 0;
    // The name of the file `file` is open on, as its directory holds it:
    // the name a check judges, whatever name the file was opened by. On
    // Windows one file opens under many names (another case, trailing dots
    // and spaces, a "\." behind it, a short name), so it is the last part
    // of the handle's final path; on POSIX a file opens only by a name it
    // bears, so it is `path` as given (whose base name is the file's name).
    virtual NameResult nameOfOpenFile(FileId file, const std::string& path) = 0;
    // The size of the file a path names, following symbolic links.
    virtual SizeResult fileSize(const std::string& path) = 0;
    // What `file` is open on: never Missing or SymbolicLink.
    virtual FileTypeResult typeOf(FileId file) = 0;
    // What stands at the name `path` itself, not followed: a symbolic link
    // is a SymbolicLink, whatever it leads to; Missing when nothing does.
    virtual FileTypeResult typeOfName(const std::string& path) = 0;
    // True when `name`, read as this system reads names, is an entry of the
    // current directory: not empty, not "." or "..", no separator, and on
    // Windows no colon (a drive or a file's stream) and no device name
    // (NUL, CON, COM1, ...). The sealer makes its files only under such names.
    virtual bool namesEntryOfCurrentDirectory(const std::string& name) = 0;
    // True when the last element of `path`, read as this system reads names,
    // is such an entry of the directory before it, or when `path` ends in no
    // name, "." or ".." (a directory, refused as such when looked at):
    // fwsealcheck writes OUT only under such a name, never to a stream of
    // another file or a device.
    virtual bool namesEntryOfItsDirectory(const std::string& path) = 0;
    // 0 when the name of the entry `path` ends in is not too long for the
    // file system of the directory that holds it; else the error an open of
    // a name too long gives (ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE): on
    // POSIX its bytes against pathconf's _PC_NAME_MAX there, on Windows its
    // UTF-16 units against kWindowsNameUnits (file_names.hpp). A limit that
    // cannot be told is none: the open then says what it finds.
    virtual ErrorCode nameLengthError(const std::string& path) = 0;
    // Renames `from` to `to`, replacing an existing file named `to`. On
    // Windows the rename is asked to write through to the disk.
    virtual ErrorCode rename(const std::string& from, const std::string& to) = 0;
    // Moves the names of the directory that holds `path` (a rename made in
    // it) to stable storage: fsync of the directory on POSIX; nothing left
    // to do on Windows, whose rename writes through.
    virtual ErrorCode syncDirectoryOf(const std::string& path) = 0;

    // Takes an exclusive lock tied to the directory that holds (or will
    // hold) `path`, waiting silently while another run holds it. The system
    // lets go of it when the process ends, however it ends. An error means
    // no lock can be had there (a file system without locks, a directory
    // that cannot be opened).
    virtual LockResult lockDirectoryOf(const std::string& path) = 0;
    virtual void unlock(LockId lock) = 0;

    // How many threads the processors run at once (at least 1): a check
    // reads the parts of a large file side by side on up to that many.
    virtual std::size_t processorCount() = 0;

    // Starts `work` on a thread of its own and gives the handle that waits
    // for it. Nothing when no thread can be had: the caller then does the
    // work itself, on its own thread (it keeps its own copy of the work for
    // that).
    virtual std::unique_ptr<Beside> startBeside(BesideWork /*work*/) { return nullptr; }

    // Tells the system that `file` will be read once from start to end, so
    // it may read further ahead. Only a hint: nothing to report.
    virtual void adviseSequential(FileId /*file*/) {}

    // One write of the whole text; failures are ignored.
    virtual void writeStandardOutput(std::string_view text) = 0;
    virtual void writeStandardError(std::string_view text) = 0;

    // The system's own text for an error code, as UTF-8 and without a line end.
    virtual std::string systemMessage(ErrorCode error) = 0;
};

// The System of the operating system the tool was built for
// (posix_system.cpp, win32_system.cpp). Made once by the entry.
std::unique_ptr<System> makeNativeSystem();

}  // namespace fwsealcode::platform
