// The System on POSIX: plain descriptors, errno and strerror.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.hpp"
#include "platform/system.hpp"

namespace fwsealcode::platform {
namespace {

// Writes every byte, going on after a partial write or an interrupted call.
ErrorCode writeAllTo(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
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

    OpenResult openForWriting(const std::string& path) override {
        const int fd = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return {-1, errno};
        }
        return {fd, 0};
    }

    ReadResult read(FileId file, std::span<std::uint8_t> buffer) override {
        for (;;) {
            const ssize_t got = ::read(static_cast<int>(file), buffer.data(), buffer.size());
            if (got > 0) {
                return {static_cast<std::size_t>(got), ReadStatus::More, 0};
            }
            if (got == 0) {
                return {0, ReadStatus::EndOfFile, 0};
            }
            if (errno != EINTR) {
                return {0, ReadStatus::Failed, errno};
            }
        }
    }

    ErrorCode write(FileId file, std::span<const std::uint8_t> bytes) override {
        return writeAllTo(static_cast<int>(file), bytes.data(), bytes.size());
    }

    CopyResult copyRange(FileId in, FileId out, std::uint64_t max) override {
#if defined(__linux__)
        // Within one file system the kernel copies page to page, or shares
        // the blocks; across file systems, for pipes and devices it refuses
        // and the caller goes on with read and write.
        const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(max, kLargestCopy));
        for (;;) {
            const ssize_t copied = ::copy_file_range(static_cast<int>(in), nullptr,
                                                     static_cast<int>(out), nullptr, len, 0);
            if (copied > 0) {
                return {static_cast<std::size_t>(copied), CopyStatus::More, 0};
            }
            if (copied == 0) {
                return {0, CopyStatus::EndOfFile, 0};
            }
            if (errno != EINTR) {
                return {0, CopyStatus::Unsupported, errno};
            }
        }
#else
        (void)in;
        (void)out;
        (void)max;
        return {};
#endif
    }

    void adviseSequential(FileId file) override {
#if defined(POSIX_FADV_SEQUENTIAL)
        (void)::posix_fadvise(static_cast<int>(file), 0, 0, POSIX_FADV_SEQUENTIAL);
#else
        (void)file;
#endif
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
        struct stat open {};
        struct stat named {};
        return ::fstat(static_cast<int>(file), &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
               open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }

    SizeResult fileSize(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return {0, errno};
        }
        return {static_cast<std::int64_t>(st.st_size), 0};
    }

    ErrorCode rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return errno;
        }
        return 0;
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
    // One call's worth: large enough that the calls cost nothing, within
    // what the kernel takes at once.
    static constexpr std::uint64_t kLargestCopy = std::uint64_t{1} << 30;

    static int openRetrying(const std::string& path, int flags, mode_t mode) {
        int fd = -1;
        do {
            fd = ::open(path.c_str(), flags, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    static void writeText(int fd, std::string_view text) {
        (void)writeAllTo(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
};

}  // namespace

std::unique_ptr<System> makeNativeSystem() {
    return std::make_unique<PosixSystem>();
}

std::vector<std::string> argumentVector(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return args;
}

void exitProcess(int status) {
    std::exit(status);
}

}  // namespace fwsealcode::platform
