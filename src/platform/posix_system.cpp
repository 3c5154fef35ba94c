// SPDX-License-Identifier: MIT
// The System on POSIX: plain descriptors, errno and strerror.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "platform/beside_thread.hpp"
#include "platform/file_names.hpp"
#include "platform/system.hpp"

namespace fwsealcode::platform {
namespace {

// Calls `call` again while a signal interrupts it (-1 with EINTR); gives its
// last result, with errno as it left it.
template <typename Call>
auto retryingInterrupted(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

// Writes every byte, going on after a partial write or an interrupted call.
ErrorCode writeAllTo(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = retryingInterrupted([&] { return ::write(fd, data, size); });
        if (written < 0) {
            return errno;
        }
        if (written == 0) {
            // No progress and no error: the file takes no more bytes.
            return ENOSPC;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

class PosixSystem final : public System {
  public:
    PosixSystem() {
        // A closed pipe on standard output must not kill the run: the write
        // fails and is ignored, and a pipe as the working file becomes a
        // write error like any other.
        ::signal(SIGPIPE, SIG_IGN);
        // Likewise a write past the file-size limit: it fails with EFBIG and
        // the run says so, instead of dying half-written with no word.
        ::signal(SIGXFSZ, SIG_IGN);
        // A descriptor 0, 1 or 2 left closed by the caller would be handed
        // out by the next open, and the report line would then land in the
        // image's or the upgrade file's descriptor. /dev/null takes them.
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
                (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            }
        }
    }

    OpenResult openForReading(const std::string& path) override {
        const int fd = openRetrying(path, O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) {
            return {-1, errno};
        }
        return {fd, 0};
    }

    OpenResult openForReadingNoWait(const std::string& path) override {
        // O_NONBLOCK lets the open of a FIFO return at once; reads then go
        // back to waiting for bytes, as from any other open.
        const int fd = openRetrying(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0) {
            return {-1, errno};
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            const ErrorCode error = errno;
            (void)::close(fd);
            return {-1, error};
        }
        return {fd, 0};
    }

    OpenResult createNew(const std::string& path) override {
        // O_EXCL: anything at the name, a link planted after its removal
        // included, makes the open fail instead of leading the write
        // elsewhere; O_NOFOLLOW says the same in case a system's O_EXCL
        // should ever follow a link.
        const int fd =
            openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return {-1, errno};
        }
        return {fd, 0};
    }

    ErrorCode removeName(const std::string& path) override {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return errno;
        }
        return 0;
    }

    ReadResult read(FileId file, std::span<std::uint8_t> buffer) override {
        const ssize_t got = retryingInterrupted(
            [&] { return ::read(static_cast<int>(file), buffer.data(), buffer.size()); });
        if (got > 0) {
            return {static_cast<std::size_t>(got), ReadStatus::More, 0};
        }
        if (got == 0) {
            return {0, ReadStatus::EndOfFile, 0};
        }
        return {0, ReadStatus::Failed, errno};
    }

    ErrorCode seekTo(FileId file, std::uint64_t offset) override {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return EOVERFLOW;
        }
        if (::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) < 0) {
            return errno;
        }
        return 0;
    }

    std::size_t processorCount() override {
#if defined(__linux__)
        // The processors this process may run on (taskset, a container's
        // share), not all the machine has.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            return static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
        }
#endif
        return std::max<std::size_t>(1, std::thread::hardware_concurrency());
    }

    std::unique_ptr<Beside> startBeside(BesideWork work) override {
        return startThreadBeside(std::move(work));
    }

    ErrorCode write(FileId file, std::span<const std::uint8_t> bytes) override {
        return writeAllTo(static_cast<int>(file), bytes.data(), bytes.size());
    }

    void adviseSequential(FileId file) override {
#if defined(POSIX_FADV_SEQUENTIAL)
        (void)::posix_fadvise(static_cast<int>(file), 0, 0, POSIX_FADV_SEQUENTIAL);
#else
        (void)file;
#endif
    }

    void startWriteback(FileId file, std::uint64_t offset, std::uint64_t length) override {
#if defined(SYNC_FILE_RANGE_WRITE)
        // The pages are queued for writing and the call returns; an error in
        // that writing is kept for the file and reported by its fsync.
        (void)::sync_file_range(static_cast<int>(file), static_cast<off_t>(offset),
                                static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
        (void)file;
        (void)offset;
        (void)length;
#endif
    }

    ErrorCode flush(FileId file) override {
        const int result = retryingInterrupted([file] { return ::fsync(static_cast<int>(file)); });
        return result == 0 ? 0 : errno;
    }

    ErrorCode close(FileId file) override {
        // A close interrupted by a signal has still released the descriptor
        // on Linux, so it is never retried.
        if (::close(static_cast<int>(file)) != 0) {
            return errno;
        }
        return 0;
    }

    bool namesOpenFile(FileId file, const std::string& path) override {
        // lstat: a symbolic link at the name is a file of its own, which may
        // be removed; only the image's own directory entry may not.
        struct stat open {};
        struct stat named {};
        return ::fstat(static_cast<int>(file), &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
               open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }

    NameResult nameOfOpenFile(FileId /*file*/, const std::string& path) override {
        // Only a name a file bears opens it: "x/." or "x/" is no file at
        // all, and a name differs from another by any byte.
        return {path, 0};
    }

    SizeResult fileSize(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return {0, errno};
        }
        return {static_cast<std::int64_t>(st.st_size), 0};
    }

    FileTypeResult typeOf(FileId file) override {
        struct stat st {};
        if (::fstat(static_cast<int>(file), &st) != 0) {
            return {FileType::Other, errno};
        }
        return {typeOfMode(st.st_mode), 0};
    }

    FileTypeResult typeOfName(const std::string& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return {FileType::Missing, 0};
            }
            return {FileType::Other, errno};
        }
        return {typeOfMode(st.st_mode), 0};
    }

    bool namesEntryOfCurrentDirectory(const std::string& name) override {
        return isEntryOfCurrentDirectory(name, NameRules::Posix);
    }

    bool namesEntryOfItsDirectory(const std::string& path) override {
        return isEntryOfItsDirectory(path, NameRules::Posix);
    }

    ErrorCode nameLengthError(const std::string& path) override {
        // -1 is a file system without a limit, or one that cannot be asked.
        const long limit = ::pathconf(directoryOf(path, NameRules::Posix).c_str(), _PC_NAME_MAX);
        if (limit < 0 || nameLength(path, NameRules::Posix) <= static_cast<std::size_t>(limit)) {
            return 0;
        }
        return ENAMETOOLONG;
    }

    ErrorCode rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return errno;
        }
        return 0;
    }

    ErrorCode syncDirectoryOf(const std::string& path) override {
        const int fd = openDirectoryOf(path);
        if (fd < 0) {
            return errno;
        }
        ErrorCode error = flush(fd);
        (void)::close(fd);
        return error;
    }

    LockResult lockDirectoryOf(const std::string& path) override {
        // flock on the directory itself: every run in it, of any user,
        // takes turns, nothing is created there, and the kernel lets go
        // when the process ends, however it ends.
        const int fd = openDirectoryOf(path);
        if (fd < 0) {
            return {-1, errno};
        }
        if (retryingInterrupted([fd] { return ::flock(fd, LOCK_EX); }) != 0) {
            const ErrorCode error = errno;
            (void)::close(fd);
            return {-1, error};
        }
        return {fd, 0};
    }

    void unlock(LockId lock) override {
        // Closing the only descriptor of the lock releases it.
        (void)::close(static_cast<int>(lock));
    }

    void writeStandardOutput(std::string_view text) override {
        writeText(STDOUT_FILENO, text);
    }
    void writeStandardError(std::string_view text) override {
        writeText(STDERR_FILENO, text);
    }

    std::string systemMessage(ErrorCode error) override {
        return std::strerror(static_cast<int>(error));
    }

  private:
    static int openRetrying(const std::string& path, int flags, mode_t mode) {
        return retryingInterrupted([&] { return ::open(path.c_str(), flags, mode); });
    }

    // The directory that holds `path`, for reading: what its lock and its
    // sync hold.
    static int openDirectoryOf(const std::string& path) {
        return openRetrying(directoryOf(path, NameRules::Posix), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                            0);
    }

    static FileType typeOfMode(mode_t mode) {
        if (S_ISREG(mode)) {
            return FileType::Regular;
        }
        if (S_ISDIR(mode)) {
            return FileType::Directory;
        }
        if (S_ISLNK(mode)) {
            return FileType::SymbolicLink;
        }
        return FileType::Other;
    }

    static void writeText(int fd, std::string_view text) {
        (void)writeAllTo(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
};

}  // namespace

std::unique_ptr<System> makeNativeSystem() {
    return std::make_unique<PosixSystem>();
}

}  // namespace fwsealcode::platform
