#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "builder/aligned_buffer.hpp"
#include "builder/build.hpp"
#include "builder/directory_lock.hpp"
#include "builder/open_file.hpp"
#include "builder/report.hpp"
#include "checksum/checksum.hpp"

namespace fwsealcode::builder {
namespace {

using platform::ErrorCode;
using platform::ReadStatus;
using platform::System;

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Bytes of the first character of a non-empty path: a UTF-8 lead byte and
// the continuation bytes behind it, or the one byte when they are missing.
std::size_t firstCharacterLength(std::string_view path) {
    std::size_t length = 1;
    if (static_cast<unsigned char>(path[0]) >= 0xC0) {
        while (length < path.size() && length < 4 &&
               (static_cast<unsigned char>(path[length]) & 0xC0) == 0x80) {
            ++length;
        }
    }
    return length;
}

// Length of a leading drive (any character and a colon, "C:" or "é:") or
// "\\server\share", 0 when there is none.
std::size_t volumeLength(std::string_view path) {
    if (!path.empty()) {
        const std::size_t first = firstCharacterLength(path);
        if (path.size() > first && path[first] == ':') {
            return first + 1;
        }
    }
    if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        const auto serverEnd = std::find_if(path.begin() + 2, path.end(), isSeparator);
        if (serverEnd == path.end() || serverEnd + 1 == path.end() || isSeparator(serverEnd[1])) {
            return 0;
        }
        const auto shareEnd = std::find_if(serverEnd + 1, path.end(), isSeparator);
        return static_cast<std::size_t>(shareEnd - path.begin());
    }
    return 0;
}

[[noreturn]] void abortWith(System& system, std::string_view operation, const std::string& path,
                            ErrorCode error, std::string step) {
    std::string text(operation);
    text += ' ';
    text += path;
    text += ": ";
    text += system.systemMessage(error);
    throw BuildAbort(std::move(text), {"ReadBinFile: " + std::move(step), "main"});
}

OpenFile openImage(System& system, const std::string& path, const char* step) {
    const platform::OpenResult opened = system.openForReading(path);
    if (opened.error != 0) {
        abortWith(system, "open", path, opened.error, step);
    }
    return OpenFile(system, opened.file);
}

// The two buffers every copy needs, made before anything is created so that
// a run short of memory ends with nothing left behind.
struct CopyBuffers {
    AlignedBuffer read{kChunkSize};    // what one read of the image delivers
    AlignedBuffer gather{kChunkSize};  // small pieces of the upgrade file, gathered
};

std::unique_ptr<CopyBuffers> makeCopyBuffers() {
    try {
        return std::make_unique<CopyBuffers>();
    } catch (const std::bad_alloc&) {
        throw BuildAbort("out of memory", {"ReadBinFile: make the copy buffers", "main"});
    }
}

// What one reading of the image gave: the checksum of every byte it
// delivered and how many there were. The two readings of a build must agree
// on both, or the image changed while it was being sealed.
struct Reading {
    checksum::Running sum;
    std::uint64_t length = 0;

    explicit Reading(checksum::Kind kind) : sum(checksum::start(kind)) {}

    void add(std::span<const std::uint8_t> bytes) {
        checksum::update(sum, bytes);
        length += bytes.size();
    }

    [[nodiscard]] bool agreesWith(const Reading& other) const {
        return length == other.length && checksum::finish(sum) == checksum::finish(other.sum);
    }
};

// Gathers the upgrade file's bytes into large writes.
class Output {
  public:
    Output(System& system, const OpenFile& file, const std::string& name,
           std::span<std::uint8_t> buffer)
        : system_(system), file_(file), name_(name), buffer_(buffer) {}

    void append(std::span<const std::uint8_t> bytes) {
        // Large runs go out as they are, small ones (blocks, words) are
        // gathered: the bytes are copied at most once, while still in cache.
        if (used_ + bytes.size() > buffer_.size()) {
            flush();
        }
        if (used_ == 0 && bytes.size() >= buffer_.size() / 2) {
            writeNow(bytes);
            return;
        }
        std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
        used_ += bytes.size();
    }

    void appendWord(std::uint32_t word, bool bigEndian) {
        const std::array<std::uint8_t, 4> bytes = encodeWord(word, bigEndian);
        append(bytes);
    }

    void flush() {
        if (used_ > 0) {
            writeNow(buffer_.first(used_));
            used_ = 0;
        }
    }

  private:
    void writeNow(std::span<const std::uint8_t> bytes) {
        if (const ErrorCode error = system_.write(file_.id(), bytes); error != 0) {
            abortWith(system_, "write", name_, error, "write the working file");
        }
    }

    System& system_;
    const OpenFile& file_;
    const std::string& name_;
    std::span<std::uint8_t> buffer_;  // the gathered bytes, `used_` of them
    std::size_t used_ = 0;
};

// Copies the image whole, through `chunk`, and gives what this first reading
// saw. The bytes pass through the program so that their checksum comes from
// exactly what was written.
Reading copyWhole(System& system, const OpenFile& image, const std::string& _name,
                  checksum::Kind kind, std::span<std::uint8_t> chunk, Output& out) {
    Reading first(kind);
    for (;;) {
        const platform::ReadResult got = system.read(image.id(), chunk);
        first.add(chunk.first(got.count));
        out.append(chunk.first(got.count));
        if (got.status == ReadStatus::EndOfFile) {
            return first;
        }
        if (got.status == ReadStatus::Failed) {
            out.flush();
            abortWith(system, "read", _name, got.error, "copy the image");
        }
    }
}

// Copies the image in blocks of `_block` bytes, each followed by its word,
// and gives what this first reading saw. Every block but the last is filled
// to `_block` bytes, however the reads deliver them.
Reading copyInBlocks(System& system, const OpenFile& image, const std::string& _name,
                     const std::string& _type, bool bigEndian, std::int32_t _block,
                     std::span<std::uint8_t> chunk, Output& out) {
    const checksum::Kind kind = checksum::kindFromName(_type);
    const checksum::MessageSink toStandardError = [&system](std::string_view text) {
        system.writeStandardError(text);
    };
    const auto blockSize = static_cast<std::uint64_t>(_block);
    Reading first(kind);
    std::uint64_t filled = 0;
    checksum::Running block = checksum::start(kind);
    for (;;) {
        const platform::ReadResult got = system.read(image.id(), chunk);
        // The whole-image value runs over each read at once, apart from the
        // blocks: one more pass over bytes in cache, however small the blocks.
        first.add(chunk.first(got.count));
        std::span<const std::uint8_t> rest = chunk.first(got.count);
        while (!rest.empty()) {
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), blockSize - filled));
            checksum::update(block, rest.first(take));
            out.append(rest.first(take));
            rest = rest.subspan(take);
            filled += take;
            if (filled == blockSize) {
                out.appendWord(checksum::finishSealcode(block, _type, toStandardError), bigEndian);
                block = checksum::start(kind);
                filled = 0;
            }
        }
        if (got.status == ReadStatus::EndOfFile) {
            break;
        }
        if (got.status == ReadStatus::Failed) {
            // The bytes read before the failure end their block with its word,
            // as the last block of an image does: every byte left in the file
            // is covered by a block word.
            if (filled > 0) {
                out.appendWord(checksum::finishSealcode(block, _type, toStandardError), bigEndian);
            }
            out.flush();
            abortWith(system, "read", _name, got.error, "copy the image in blocks");
        }
    }
    if (filled > 0) {
        out.appendWord(checksum::finishSealcode(block, _type, toStandardError), bigEndian);
    }
    return first;
}

// The second, fresh reading of the image, which gives the trailing word.
Reading readAgain(System& system, const OpenFile& image, const std::string& _name,
                  checksum::Kind kind, std::span<std::uint8_t> chunk) {
    Reading again(kind);
    for (;;) {
        const platform::ReadResult got = system.read(image.id(), chunk);
        again.add(chunk.first(got.count));
        if (got.status == ReadStatus::EndOfFile) {
            return again;
        }
        if (got.status == ReadStatus::Failed) {
            abortWith(system, "read", _name, got.error,
                      "read the image again for the trailing word");
        }
    }
}

// Makes the working name a new, empty file of this run. Whatever stood at
// the name (an old working file, a link planted there, a FIFO) loses its
// name, and nothing it pointed to is touched; only the image's own entry is
// never removed.
OpenFile createWorkingFile(System& system, const OpenFile& image,
                           const std::string& OutputFilePath) {
    if (system.namesOpenFile(image.id(), OutputFilePath)) {
        throw BuildAbort("open " + OutputFilePath + ": the working name leads to the image itself",
                         {"ReadBinFile: create the working file", "main"});
    }
    if (const ErrorCode error = system.removeName(OutputFilePath); error != 0) {
        abortWith(system, "open", OutputFilePath, error, "create the working file");
    }
    const platform::OpenResult created = system.createNew(OutputFilePath);
    if (created.error != 0) {
        abortWith(system, "open", OutputFilePath, created.error, "create the working file");
    }
    return OpenFile(system, created.file);
}

}  // namespace

std::string baseName(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    while (!path.empty() && isSeparator(path.back())) {
        path.remove_suffix(1);
    }
    path.remove_prefix(volumeLength(path));
    const auto lastSeparator = std::find_if(path.rbegin(), path.rend(), isSeparator);
    path.remove_prefix(static_cast<std::size_t>(path.rend() - lastSeparator));
    if (path.empty()) {
        return "\\";
    }
    return std::string(path);
}

BuildResult ReadBinFile(System& system, const std::string& _name, const std::string& _type,
                        const std::string& _en, std::int32_t _block) {
    const std::string FileName = baseName(_name);
    const std::string& InputFilePath = _name;
    const std::string OutputFilePath = FileName + "." + _type;
    const bool bigEndian = isBigEndian(_en);
    const checksum::Kind kind = checksum::kindFromName(_type);

    OpenFile inputFile = openImage(system, _name, "open the image");
    system.adviseSequential(inputFile.id());
    const std::unique_ptr<CopyBuffers> buffers = makeCopyBuffers();
    const std::span<std::uint8_t> chunk = buffers->read.bytes();

    // Held until the file bears its stamped name: declared before the
    // working file, so that it is let go of after every close of it.
    const DirectoryLock lock(system);
    OpenFile outputFile = createWorkingFile(system, inputFile, OutputFilePath);
    Output out(system, outputFile, OutputFilePath, buffers->gather.bytes());
    const Reading first =
        _block > 0 ? copyInBlocks(system, inputFile, _name, _type, bigEndian, _block, chunk, out)
                   : copyWhole(system, inputFile, _name, kind, chunk, out);
    // The copy reaches the file before the image is opened again, so that a
    // failing second open or reading leaves the whole copy behind.
    out.flush();

    OpenFile inputAgain = openImage(system, _name, "open the image again for the trailing word");
    system.adviseSequential(inputAgain.id());
    const Reading again = readAgain(system, inputAgain, _name, kind, chunk);
    // A trailing word from a reading that saw other bytes than the copy
    // would stamp a file that does not verify: an image being rebuilt, or a
    // pipe whose second reading is empty.
    if (!again.agreesWith(first)) {
        throw BuildAbort("read " + _name + ": the image changed between its two readings",
                         {"ReadBinFile: read the image again for the trailing word", "main"});
    }
    const std::uint32_t check = checksum::finishSealcode(
        again.sum, _type, [&system](std::string_view text) { system.writeStandardError(text); });
    out.appendWord(check, bigEndian);
    out.flush();

    return stampUpgradeFile(system, InputFilePath, FileName, _type, _en, OutputFilePath, outputFile,
                            check);
}

}  // namespace fwsealcode::builder
