// The one door to the operating system.
//
// Everything the tool does to files, standard output and standard error goes
// through a System. The real ones live beside this header (POSIX, and later
// Win32); tests hand the tool their own. Names are UTF-8 throughout: an
// implementation converts them for its system where it must.
#pragma once

#include <cstddef>
#include <cstdint>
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

struct SizeResult {
    std::int64_t size = 0;
    ErrorCode error = 0;
};

enum class CopyStatus {
    More,         // bytes were copied; there may be more
    EndOfFile,    // nothing was left to copy
    Unsupported,  // the system will not copy between these two files (or failed to)
};

// The outcome of a copy inside the system. After Unsupported the caller reads
// and writes the rest itself, from where the copy stopped: a real read or
// write fault then shows again as the read or the write it is.
struct CopyResult {
    std::size_t count = 0;
    CopyStatus status = CopyStatus::Unsupported;
    ErrorCode error = 0;  // why the copy was refused, when the system said
};

class System {
  public:
    System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    virtual ~System() = default;

    // Opens an existing file for reading only.
    virtual OpenResult openForReading(const std::string& path) = 0;
    // Opens a file for writing only, creating it (permission 0644) when it is
    // missing and emptying it when it is not.
    virtual OpenResult openForWriting(const std::string& path) = 0;
    // Reads up to buffer.size() bytes.
    virtual ReadResult read(FileId file, std::span<std::uint8_t> buffer) = 0;
    // Writes all of `bytes`, or fails: a write that cannot place every byte is
    // an error (0 means every byte was written).
    virtual ErrorCode write(FileId file, std::span<const std::uint8_t> bytes) = 0;
    virtual ErrorCode close(FileId file) = 0;
    // True when `path` names the very file `file` is open on (through a
    // symbolic or hard link, say); false when it names another file or none.
    virtual bool namesOpenFile(FileId file, const std::string& path) = 0;
    // The size of the file a path names, following symbolic links.
    virtual SizeResult fileSize(const std::string& path) = 0;
    // Renames `from` to `to`, replacing an existing file named `to`.
    virtual ErrorCode rename(const std::string& from, const std::string& to) = 0;

    // Copies up to `max` bytes from the current position of `in` to the
    // current position of `out` without passing them through the program,
    // moving both positions on by the bytes copied. Systems without such a
    // call say Unsupported.
    virtual CopyResult copyRange(FileId /*in*/, FileId /*out*/, std::uint64_t /*max*/) {
        return {};
    }
    // Tells the system that `file` will be read once from start to end, so
    // it may read further ahead. Only a hint: nothing to report.
    virtual void adviseSequential(FileId /*file*/) {}

    // One write of the whole text; failures are ignored.
    virtual void writeStandardOutput(std::string_view text) = 0;
    virtual void writeStandardError(std::string_view text) = 0;

    // The system's own text for an error code, as UTF-8 and without a line end.
    virtual std::string systemMessage(ErrorCode error) = 0;
};

}  // namespace fwsealcode::platform
