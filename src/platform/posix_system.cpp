// The System on POSIX: plain descriptors, errno and strerror.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

    ErrorCode close(FileId file) override {
        // A close interrupted by a signal has still released the descriptor
        // on Linux, so it is never retried.
        if (::close(static_cast<int>(file)) != 0) {
            return errno;
        }
        return 0;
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

    void writeStandardOutput(std::string_view text) override { writeText(STDOUT_FILENO, text); }
    void writeStandardError(std::string_view text) override { writeText(STDERR_FILENO, text); }

    std::string systemMessage(ErrorCode error) override {
        return std::strerror(static_cast<int>(error));
    }

  private:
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
