// The image copy with an in-system copy call: whatever the system copies,
// refuses or stops, the upgrade file comes out the same, and a fault shows as
// the read or the write it is.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "builder/build.hpp"
#include "platform/system.hpp"
#include "support/test_bytes.hpp"

namespace {

using fwsealcode::testing::randomBytes;
using fwsealcode::testing::zlibCrc;

using fwsealcode::builder::BuildAbort;
using fwsealcode::builder::encodeWord;
using fwsealcode::builder::kChunkSize;
using fwsealcode::builder::ReadBinFile;
namespace platform = fwsealcode::platform;

// These are Linux's numbers for EIO, ENOSPC and EXDEV. The first two show up in the expected
// messages, since systemMessage() turns 5 into "error 5".
constexpr platform::ErrorCode kIoError = 5;
constexpr platform::ErrorCode kNoSpace = 28;
constexpr platform::ErrorCode kCrossDevice = 18;

// What the in-system copy does, call after call.
enum class CopyBehaviour {
    Unsupported,    // refuses at once, as across file systems
    EmptyAtOnce,    // says "end" at once, as for pseudo-files that report no size
    AllOfIt,        // copies everything, a piece per call
    PartThenStops,  // copies some pieces, then refuses
};

// Files in memory, with faults where a case asks for them.
class MemorySystem final : public platform::System {
  public:
    CopyBehaviour copy = CopyBehaviour::Unsupported;
    std::size_t copyPiece = 100000;       // bytes per successful copy call
    std::size_t copyCallsBeforeStop = 3;  // for PartThenStops
    std::size_t readFailsAt = SIZE_MAX;   // image offset whose read fails with EIO (first handle)
    // This is not counted down. write() and copyRange() subtract the target's present size from
    // it, so it acts as a size limit for each file written.
    std::size_t spaceLeft = SIZE_MAX;     // working-file bytes before ENOSPC

    std::map<std::string, std::vector<std::uint8_t>> files;
    std::string out;
    std::string err;
    // Only copyRange() adds to this, so it tells a test whether the in-system path was really
    // taken.
    std::size_t bytesCopiedInSystem = 0;

    platform::OpenResult openForReading(const std::string& path) override {
        if (files.count(path) == 0) {
            return {-1, 2};
        }
        return open(path, false);
    }
    bool namesOpenFile(platform::FileId, const std::string&) override { return false; }
    platform::OpenResult openForWriting(const std::string& path) override {
        // Creates the file if it is missing and empties it if it exists, so nothing from an
        // earlier run stays in the output.
        files[path].clear();
        return open(path, true);
    }
    platform::ReadResult read(platform::FileId file, std::span<std::uint8_t> buffer) override {
        Handle& h = handles_.at(file);
        const auto& bytes = files.at(h.path);
        // Bytes before the fault are still delivered: with the fault at 250000, a read of 100000
        // bytes from 200000 returns 50000 and the next one fails. This test has to come first, as
        // it also keeps the subtraction below from wrapping.
        if (h.firstReading && h.pos >= readFailsAt) {
            return {0, platform::ReadStatus::Failed, kIoError};
        }
        std::size_t n = std::min(buffer.size(), bytes.size() - h.pos);
        if (h.firstReading) {
            n = std::min(n, readFailsAt - h.pos);
        }
        if (n == 0) {
            return {0, platform::ReadStatus::EndOfFile, 0};
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(h.pos), n, buffer.begin());
        h.pos += n;
        return {n, platform::ReadStatus::More, 0};
    }
    platform::ErrorCode write(platform::FileId file, std::span<const std::uint8_t> b) override {
        auto& target = files.at(handles_.at(file).path);
        // The inner minimum keeps the difference from wrapping when the file is already larger
        // than the limit.
        const std::size_t room = spaceLeft - std::min(spaceLeft, target.size());
        target.insert(target.end(), b.begin(),
                      b.begin() + static_cast<std::ptrdiff_t>(std::min(room, b.size())));
        // A write that does not fit stores the part that does and still fails, as on a full disk.
        // The file left after an abort therefore ends exactly at the limit.
        return b.size() <= room ? 0 : kNoSpace;
    }
    platform::CopyResult copyRange(platform::FileId in, platform::FileId outFile,
                                   std::uint64_t max) override {
        // Refused calls count as well. With copyCallsBeforeStop at 3, calls 1 to 3 may copy and
        // the fourth is the first refusal.
        ++copyCalls_;
        if (copy == CopyBehaviour::Unsupported ||
            (copy == CopyBehaviour::PartThenStops && copyCalls_ > copyCallsBeforeStop)) {
            return {0, platform::CopyStatus::Unsupported, kCrossDevice};
        }
        if (copy == CopyBehaviour::EmptyAtOnce) {
            return {0, platform::CopyStatus::EndOfFile, 0};
        }
        Handle& h = handles_.at(in);
        const auto& bytes = files.at(h.path);
        std::size_t n =
            std::min<std::size_t>({copyPiece, static_cast<std::size_t>(max), bytes.size() - h.pos});
        if (n == 0) {
            return {0, platform::CopyStatus::EndOfFile, 0};
        }
        // Like the real call, a fault on either side stops the copy; the
        // caller's own read or write then meets it again.
        if (h.pos + n > readFailsAt) {
            // With pieces of 100000 and the fault at 250000, the third piece is cut to 50000 and
            // the fourth call finds nothing left before the fault. Unlike read(), this applies to
            // every handle.
            n = readFailsAt - h.pos;
            if (n == 0) {
                return {0, platform::CopyStatus::Unsupported, kIoError};
            }
        }
        auto& target = files.at(handles_.at(outFile).path);
        const std::size_t room = spaceLeft - std::min(spaceLeft, target.size());
        // With room for 300001 bytes and pieces of 100000, the fourth piece shrinks to a single
        // byte and the fifth call is refused.
        n = std::min(n, room);
        if (n == 0) {
            return {0, platform::CopyStatus::Unsupported, kNoSpace};
        }
        target.insert(target.end(), bytes.begin() + static_cast<std::ptrdiff_t>(h.pos),
                      bytes.begin() + static_cast<std::ptrdiff_t>(h.pos + n));
        // read() uses the same position, so after a refusal the caller's own read goes on at the
        // first byte not yet copied.
        h.pos += n;
        bytesCopiedInSystem += n;
        return {n, platform::CopyStatus::More, 0};
    }
    platform::ErrorCode close(platform::FileId file) override {
        handles_.erase(file);
        return 0;
    }
    platform::SizeResult fileSize(const std::string& path) override {
        return {static_cast<std::int64_t>(files.at(path).size()), 0};
    }
    platform::ErrorCode rename(const std::string& from, const std::string& to) override {
        files[to] = files.at(from);
        // Without this the old name would stay in the map and upset the block test, which counts
        // the files left.
        files.erase(from);
        return 0;
    }
    void writeStandardOutput(std::string_view text) override { out += text; }
    void writeStandardError(std::string_view text) override { err += text; }
    std::string systemMessage(platform::ErrorCode error) override {
        return "error " + std::to_string(error);
    }

  private:
    // `pos` matters for reading alone; written bytes are appended at the end of the file.
    struct Handle {
        std::string path;
        std::size_t pos = 0;
        bool firstReading = false;
    };
    platform::OpenResult open(const std::string& path, bool writing) {
        const platform::FileId id = nextId_++;
        // The flag must be worked out before the next line sets openedImage_; the other way round,
        // no handle would ever meet the read fault. Opening a file for writing does not use the
        // flag up.
        handles_[id] = {path, 0, !writing && !openedImage_};
        openedImage_ = openedImage_ || !writing;
        return {id, 0};
    }
    std::map<platform::FileId, Handle> handles_;
    platform::FileId nextId_ = 3;
    bool openedImage_ = false;
    std::size_t copyCalls_ = 0;
};

std::vector<std::uint8_t> randomImage(std::size_t size) {
    return randomBytes(size, 99);
}

// The whole-image upgrade file, built here independently of the builder.
std::vector<std::uint8_t> wholeImageFile(const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> file = image;
    // `true` goes with the "big" argument of ReadBinFile and `false` with "little", as the block
    // test uses it.
    const auto word = encodeWord(zlibCrc(image), true);
    file.insert(file.end(), word.begin(), word.end());
    return file;
}

std::string stampedName(const std::vector<std::uint8_t>& image) {
    const auto word = encodeWord(zlibCrc(image), true);
    std::string tag;
    // The high half of each byte comes first, so 0xCB gives "cb" and the tag shows the word's
    // bytes in file order.
    for (const std::uint8_t b : word) {
        tag += "0123456789abcdef"[b >> 4];
        tag += "0123456789abcdef"[b & 0xFU];
    }
    return "fw.bin.crc32[" + tag + "]";
}

TEST(CopyPath, SameFileWhateverTheInSystemCopyDoes) {
    const auto image = randomImage(3 * kChunkSize + 12345);
    struct Case {
        const char* what;
        CopyBehaviour copy;
        bool copiesInSystem;
    };
    for (const Case& c : {Case{"refused at once", CopyBehaviour::Unsupported, false},
                          Case{"empty at once", CopyBehaviour::EmptyAtOnce, false},
                          Case{"copies all", CopyBehaviour::AllOfIt, true},
                          Case{"stops part-way", CopyBehaviour::PartThenStops, true}}) {
        MemorySystem system;
        system.copy = c.copy;
        system.files["fw.bin"] = image;
        EXPECT_EQ(ReadBinFile(system, "fw.bin", "crc32", "big", 0),
                  fwsealcode::builder::BuildResult::Stamped)
            << c.what;
        // If the name is wrong, the lookup yields an empty file, so the mistake shows as a
        // mismatch here and not as an exception.
        EXPECT_EQ(system.files[stampedName(image)], wholeImageFile(image)) << c.what;
        // Without this check, a builder that never called copyRange() would pass every row.
        EXPECT_EQ(system.bytesCopiedInSystem > 0, c.copiesInSystem) << c.what;
        EXPECT_EQ(system.err, "") << c.what;
    }
}

TEST(CopyPath, BlockModeOutputUnchangedByTheInSystemCopy) {
    // Blocks need their words between them: the bytes go through the program.
    const auto image = randomImage(kChunkSize + 777);
    MemorySystem system;
    system.copy = CopyBehaviour::AllOfIt;
    system.files["fw.bin"] = image;
    ReadBinFile(system, "fw.bin", "crc32", "little", 1000);
    std::vector<std::uint8_t> expected;
    for (std::size_t at = 0; at < image.size(); at += 1000) {
        // The last block may be shorter than 1000 bytes and still gets a word of its own.
        const auto block =
            std::span(image).subspan(at, std::min<std::size_t>(1000, image.size() - at));
        expected.insert(expected.end(), block.begin(), block.end());
        const auto word = encodeWord(zlibCrc(block), false);
        expected.insert(expected.end(), word.begin(), word.end());
    }
    // The trailing word covers the image's bytes alone, not the block words placed between them.
    const auto trailing = encodeWord(zlibCrc(image), false);
    expected.insert(expected.end(), trailing.begin(), trailing.end());
    // Two files mean the image and one result, with no working file left behind. It also ensures
    // that the search below finds an entry.
    ASSERT_EQ(system.files.size(), 2U);
    const auto stamped = std::find_if(system.files.begin(), system.files.end(),
                                      [](const auto& f) { return f.first != "fw.bin"; });
    EXPECT_EQ(stamped->second, expected);
    EXPECT_EQ(system.bytesCopiedInSystem, 0U);
}

TEST(CopyPath, FaultsAfterAPartialInSystemCopyShowAsReadOrWrite) {
    const auto image = randomImage(2 * kChunkSize + 999);
    struct Case {
        const char* what;
        std::size_t readFailsAt;
        std::size_t spaceLeft;
        std::string message;
        std::size_t bytesLeft;  // in the working file after the abort
    };
    // Each message names the side at fault: the image for a read, the working file for a write. In
    // both rows the bytes left equal the fault's offset or the limit, so nothing that could be
    // copied is lost.
    for (const Case& c :
         {Case{"read fault", 250000, SIZE_MAX, "read fw.bin: error 5", 250000},
          Case{"disk full", SIZE_MAX, 300001, "write fw.bin.crc32: error 28", 300001}}) {
        MemorySystem system;
        system.copy = CopyBehaviour::AllOfIt;
        system.copyPiece = 100000;
        system.readFailsAt = c.readFailsAt;
        system.spaceLeft = c.spaceLeft;
        system.files["fw.bin"] = image;
        try {
            ReadBinFile(system, "fw.bin", "crc32", "big", 0);
            // Reached only if the build returns normally; the failure is recorded and the checks
            // below still run.
            ADD_FAILURE() << c.what << ": no abort";
        } catch (const BuildAbort& abort) {
            EXPECT_EQ(std::string(abort.what()), c.message) << c.what;
        }
        // Shows that the fault came after some bytes had been copied in the system, and not on a
        // plain read and write from the start.
        EXPECT_GT(system.bytesCopiedInSystem, 0U) << c.what;
        const auto& working = system.files["fw.bin.crc32"];
        // This has to stop the test on a mismatch: std::equal takes its length from `working`, and
        // a longer file would run past the image's end.
        ASSERT_EQ(working.size(), c.bytesLeft) << c.what;
        EXPECT_TRUE(std::equal(working.begin(), working.end(), image.begin())) << c.what;
        EXPECT_EQ(system.out, "") << c.what;
    }
}

}  // namespace
