// SPDX-License-Identifier: MIT
#include "checker/check.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "builder/aligned_buffer.hpp"
#include "builder/paths.hpp"
#include "checker/fast_pass.hpp"
#include "checker/options.hpp"
#include "checker/side_by_side.hpp"
#include "platform/open_file.hpp"
#include "platform/working_file.hpp"

namespace fwsealcode::checker {
namespace {

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

std::string tagText(const std::array<std::uint8_t, 4>& word) {
    char tag[8];
    fwsv_tag(word.data(), tag);
    return std::string(tag, sizeof tag);
}

fwsv_kind libraryKind(checksum::Kind kind) {
    return kind == checksum::Kind::Crc32 ? FWSV_CRC32 : FWSV_SUM32;
}

std::string failureText(const Layout& layout, const Verdict& verdict) {
    const fwsv_failure& f = verdict.failure;
    switch (f.status) {
        case FWSV_OK:
            break;
        case FWSV_ERR_LENGTH:
            if (f.expected < 4) {
                return "length " + std::to_string(f.expected) + ": shorter than the trailing word";
            }
            return "length " + std::to_string(f.expected) +
                   ": no image gives a file of this length in blocks of " +
                   std::to_string(layout.blockSize) + " bytes";
        case FWSV_ERR_BLOCK:
            return "block " + std::to_string(f.block) + " at image offset " +
                   std::to_string(f.image_offset) + ": word at file offset " +
                   std::to_string(f.file_offset) + " is " + hex32(f.found) + ", computed " +
                   hex32(f.computed);
        case FWSV_ERR_TRAILING:
            return "trailing word at file offset " + std::to_string(f.file_offset) + " is " +
                   hex32(f.found) + ", computed " + hex32(f.computed);
        case FWSV_ERR_SHORT:
            return "the file ended after " + std::to_string(f.received) + " of " +
                   std::to_string(f.expected) + " bytes (it changed while it was read)";
        case FWSV_ERR_EXTRA:
            return "the file went on past " + std::to_string(f.expected) +
                   " bytes (it changed while it was read)";
        default:
            return "refused by the checker (status " + std::to_string(static_cast<int>(f.status)) +
                   ")";
    }
    switch (verdict.name) {
        case NameVerdict::OtherKind:
            return "name is stamped " +
                   std::string(checksum::nameOf(verdict.nameKind.value_or(checksum::Kind::Sum32))) +
                   ", checked as " + std::string(checksum::nameOf(layout.kind));
        case NameVerdict::WrongTag:
            return "name tag " + verdict.nameTag + ", trailing word " + tagText(verdict.trailing);
        case NameVerdict::NotStamped:
        case NameVerdict::Good:
            break;
    }
    return "";
}

// The file offsets of the image bytes among [from, from + count): calls
// `image(offset, length)` for each run of them.
template <typename Sink>
void imageRuns(std::uint64_t imageLength, std::uint32_t blockSize, std::uint64_t from,
               std::uint64_t count, Sink image) {
    const std::uint64_t end = from + count;
    if (blockSize == 0) {
        if (from < imageLength) {
            image(from, std::min(end, imageLength) - from);
        }
        return;
    }
    const std::uint64_t period = std::uint64_t{blockSize} + 4;
    const std::uint64_t blocks = (imageLength + blockSize - 1) / blockSize;
    // The trailing word comes after the last block's word.
    const std::uint64_t stop = std::min(end, imageLength + 4 * blocks);
    std::uint64_t at = from;
    while (at < stop) {
        const std::uint64_t block = at / period;
        const std::uint64_t start = block * period;
        const std::uint64_t length =
            std::min<std::uint64_t>(blockSize, imageLength - block * blockSize);
        if (at < start + length) {
            const std::uint64_t last = std::min(stop, start + length);
            image(at, last - at);
            at = last;
        } else {
            at = start + length + 4;
        }
    }
}

// The image written out while the check runs, through a working file of its
// own beside OUT: OUT's directory is locked from before the working name is
// touched until OUT is durable, so checks that share an OUT take turns, and
// an unfinished extract leaves nothing.
class Extract {
  public:
    Extract(platform::System& system, std::string out)
        : out_(std::move(out)),
          working_(system, extractWorkingName(out_), platform::WorkingFile::IfUnfinished::Remove) {}

    // Why OUT cannot be written, if it cannot. Neither OUT nor its working
    // name may be the file being checked (`checked`): the working name is
    // removed before it is made, which would lose that file. And the rename
    // would put a file in place of a device, a FIFO or a directory: only a
    // file (or a link, replaced as a name) may stand at OUT.
    std::optional<IoFailure> refusal(platform::System& system, platform::FileId checked) {
        for (const std::string& name : {out_, working_.workingName()}) {
            if (system.namesOpenFile(checked, name)) {
                return IoFailure{"extract to", name, 0, "that is the file being checked"};
            }
        }
        const platform::FileType type = system.typeOfName(out_).type;
        if (type == platform::FileType::Directory || type == platform::FileType::Other) {
            return IoFailure{"extract to", out_, 0, "not a regular file"};
        }
        return std::nullopt;
    }

    // Makes the working file, with the first bytes still to come.
    std::optional<IoFailure> open() {
        if (const platform::ErrorCode error = working_.create(); error != 0) {
            return IoFailure{"create", working_.workingName(), error, {}};
        }
        return std::nullopt;
    }

    std::optional<IoFailure> write(std::span<const std::uint8_t> bytes) {
        if (const platform::ErrorCode error = working_.write(bytes); error != 0) {
            return IoFailure{"write", working_.workingName(), error, {}};
        }
        return std::nullopt;
    }

    // Flush, close, rename and sync: OUT appears only now, whole, and stays.
    std::optional<IoFailure> commit() {
        if (const platform::ErrorCode error = working_.flush(); error != 0) {
            return IoFailure{"write", working_.workingName(), error, {}};
        }
        if (const platform::ErrorCode error = working_.close(); error != 0) {
            return IoFailure{"write", working_.workingName(), error, {}};
        }
        if (const platform::ErrorCode error = working_.renameTo(out_); error != 0) {
            return IoFailure{"rename", working_.workingName() + " to " + out_, error, {}};
        }
        if (const platform::ErrorCode error = working_.syncDirectory(); error != 0) {
            return IoFailure{"sync", out_, error, {}};
        }
        working_.release();
        return std::nullopt;
    }

  private:
    std::string out_;
    platform::WorkingFile working_;
};

}  // namespace

std::uint32_t crcKernelHook(std::uint32_t reg, const std::uint8_t* bytes, std::size_t count) {
    return checksum::kernels::selectedCrcKernel().run(reg, {bytes, count});
}

fwsv_params paramsOf(const Layout& layout, std::uint64_t fileLength) {
    return fwsv_params{libraryKind(layout.kind), layout.bigEndian ? FWSV_BIG : FWSV_LITTLE,
                       layout.blockSize, fileLength, crcKernelHook};
}

std::optional<checksum::Kind> stampedKind(std::string_view path) {
    const std::string base = builder::baseName(path);
    const std::uint8_t any[4] = {0, 0, 0, 0};
    for (const checksum::Kind kind : {checksum::Kind::Sum32, checksum::Kind::Crc32}) {
        if (fwsv_check_name(base.data(), base.size(), libraryKind(kind), any) != FWSV_ERR_NAME) {
            return kind;
        }
    }
    return std::nullopt;
}

NameVerdict checkName(std::string_view path, checksum::Kind kind,
                      const std::array<std::uint8_t, 4>& trailing) {
    const std::optional<checksum::Kind> named = stampedKind(path);
    if (!named) {
        return NameVerdict::NotStamped;
    }
    if (*named != kind) {
        return NameVerdict::OtherKind;
    }
    const std::string base = builder::baseName(path);
    return fwsv_check_name(base.data(), base.size(), libraryKind(kind), trailing.data()) == FWSV_OK
               ? NameVerdict::Good
               : NameVerdict::WrongTag;
}

Layout layoutFor(std::string_view path, std::optional<checksum::Kind> kind, bool bigEndian,
                 std::uint32_t blockSize) {
    return Layout{kind.value_or(stampedKind(path).value_or(checksum::Kind::Sum32)), bigEndian,
                  blockSize};
}

std::string reportLine(std::string_view path, const Layout& layout, const Verdict& verdict) {
    std::string line(path);
    if (verdict.good()) {
        line += ": ok\n";
    } else {
        line += ": BAD ";
        line += failureText(layout, verdict);
        line += '\n';
    }
    return line;
}

std::string extractWorkingName(std::string_view out) {
    std::string name(out);
    name += ".part";
    return name;
}

std::string ioFailureLine(platform::System& system, const IoFailure& failure) {
    std::string line(kProgramName);
    line += ": ";
    line += failure.operation;
    line += ' ';
    line += failure.path;
    line += ": ";
    line += failure.reason.empty() ? system.systemMessage(failure.error) : failure.reason;
    line += '\n';
    return line;
}

namespace {

// Reads the whole of `file` through `buffer`, handing each piece to
// `take(bytes, offset)` until it returns false. A failed read is the
// failure.
template <typename Take>
std::optional<IoFailure> readThrough(platform::System& system, platform::FileId file,
                                     const std::string& path, std::span<std::uint8_t> buffer,
                                     Take take) {
    std::uint64_t offset = 0;
    std::optional<IoFailure> failure;
    readRange(
        system, file, path, buffer, 0, kToTheEnd,
        [&](std::span<const std::uint8_t> bytes) {
            if (bytes.empty()) {
                return true;
            }
            const bool more = take(bytes, offset);
            offset += bytes.size();
            return more;
        },
        failure);
    return failure;
}

// The library's own pass over the file: what failed, and where.
std::optional<IoFailure> libraryPass(platform::System& system, const std::string& path,
                                     std::span<std::uint8_t> buffer, fwsv_verifier& verifier) {
    const platform::OpenResult opened = system.openForReading(path);
    if (opened.error != 0) {
        return IoFailure{"open", path, opened.error, {}};
    }
    platform::OpenFile file(system, opened.file);
    system.adviseSequential(file.id());
    return readThrough(
        system, file.id(), path, buffer, [&](std::span<const std::uint8_t> bytes, std::uint64_t) {
            fwsv_status status = FWSV_MORE;
            std::size_t used = 0;
            while (used < bytes.size() && status < FWSV_ERR_PARAM) {
                std::size_t taken = 0;
                status = fwsv_feed(&verifier, bytes.data() + used, bytes.size() - used, &taken);
                used += taken;
            }
            return status < FWSV_ERR_PARAM;
        });
}

// The file offsets where the parts after the first begin: at the block
// starts (in the image whole, the 64 KiB steps) nearest to an even cut,
// each part holding some of the image; none when the file cannot be cut.
std::vector<PartStart> partStarts(const Layout& layout, std::uint64_t imageLength,
                                  std::uint64_t fileLength, std::size_t parts) {
    std::vector<PartStart> starts;
    if (imageLength < 2) {
        return starts;
    }
    const std::uint64_t block = layout.blockSize;
    const std::uint64_t period = block != 0 ? block + 4 : 1;
    const auto imageAt = [&](std::uint64_t fileAt) {
        return block != 0 ? fileAt / period * block : fileAt;
    };
    // The last part begins at the last block's start at the latest, and
    // before the image's last byte.
    const std::uint64_t latest = block != 0 ? (imageLength - 1) / block * period : imageLength - 1;
    std::uint64_t previous = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        // The step nearest to an even cut.
        const std::uint64_t step = block != 0 ? period : kBufferSize;
        std::uint64_t at = (fileLength / parts * k + step / 2) / step * step;
        at = std::min(at, latest);
        if (at > previous) {
            starts.push_back(PartStart{at, imageAt(at)});
            previous = at;
        }
    }
    return starts;
}

// The fast pass over a large file in parts side by side (see kPartsFrom):
// the first part through `file` on this thread, the others through handles
// of their own on threads of their own; their image checksums joined, the
// trailing word compared at the end. None when the file cannot be cut or a
// part's handle cannot be set up: then the file is read in one reading.
std::optional<FastVerdict> checkInParts(platform::System& system, const std::string& path,
                                        platform::FileId file, const Layout& layout,
                                        std::uint64_t imageLength, std::uint64_t fileLength,
                                        std::span<std::uint8_t> buffer, std::size_t parts) {
    const std::vector<PartStart> starts = partStarts(layout, imageLength, fileLength, parts);
    if (starts.empty()) {
        return std::nullopt;
    }
    struct Part {
        std::optional<platform::OpenFile> file;
        std::optional<builder::AlignedBuffer> buffer;
        std::optional<FastPass> pass;
        std::optional<IoFailure> failure;
        bool complete = false;
    };
    std::vector<Part> later(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const platform::OpenResult opened = system.openForReading(path);
        if (opened.error != 0) {
            return std::nullopt;
        }
        later[k].file.emplace(system, opened.file);
        // The same file as the first part's: the name still names both.
        if (!system.namesOpenFile(opened.file, path) || !system.namesOpenFile(file, path) ||
            system.seekTo(opened.file, starts[k].fileOffset) != 0) {
            return std::nullopt;
        }
        system.adviseSequential(opened.file);
        try {
            later[k].buffer.emplace(buffer.size());
            later[k].pass.emplace(layout, imageLength, fileLength, starts[k]);
        } catch (const std::bad_alloc&) {
            return std::nullopt;  // no memory for the part: one reading instead
        }
    }
    FastPass first(layout, imageLength, fileLength);
    std::optional<IoFailure> firstFailure;
    bool firstComplete = false;
    // Part 0 on this thread through `file`, the later ones beside it.
    runSideBySide(later.size() + 1, [&](std::size_t k) {
        if (k == 0) {
            firstComplete = readRange(
                system, file, path, buffer, 0, starts[0].fileOffset,
                [&](std::span<const std::uint8_t> piece) { return first.feed(piece); },
                firstFailure);
            return;
        }
        Part& part = later[k - 1];
        const std::uint64_t to = k < starts.size() ? starts[k].fileOffset : kToTheEnd;
        part.complete = readRange(
            system, part.file->id(), path, part.buffer->bytes(), starts[k - 1].fileOffset, to,
            [&](std::span<const std::uint8_t> piece) { return part.pass->feed(piece); },
            part.failure);
    });
    FastVerdict result;
    result.failure = firstFailure;
    bool good = firstComplete && first.matchedSoFar();
    std::uint32_t image = first.imageChecksum();
    for (std::size_t k = 0; k < later.size(); ++k) {
        const Part& part = later[k];
        if (!result.failure) {
            result.failure = part.failure;
        }
        good = good && part.complete && part.pass->matchedSoFar();
        // The image checksum after this part: sum32 adds the part's sum;
        // crc32 takes the register so far through the part's image bytes
        // as zeros, then adds the part's own register.
        const std::uint64_t end = k + 1 < starts.size() ? starts[k + 1].imageOffset : imageLength;
        if (layout.kind == checksum::Kind::Crc32) {
            image = checksum::CrcShift(end - starts[k].imageOffset)
                        .join(image, part.pass->imageChecksum());
        } else {
            image += part.pass->imageChecksum();
        }
    }
    const FastPass& last = *later.back().pass;
    result.good = good && last.good() && last.trailingHolds(image);
    result.trailing = last.trailing();
    return result;
}

}  // namespace

FastVerdict fastVerify(platform::System& system, const std::string& path, platform::FileId file,
                       const Layout& layout, std::uint64_t imageLength, std::uint64_t fileLength,
                       std::span<std::uint8_t> buffer, std::size_t parts) {
    if (parts > 1 && fileLength >= kPartsFrom) {
        if (std::optional<FastVerdict> inParts =
                checkInParts(system, path, file, layout, imageLength, fileLength, buffer,
                             std::min(parts, kMostParts))) {
            return *inParts;
        }
    }
    FastVerdict verdict;
    FastPass fast(layout, imageLength, fileLength);
    verdict.failure = readThrough(
        system, file, path, buffer,
        [&](std::span<const std::uint8_t> bytes, std::uint64_t) { return fast.feed(bytes); });
    verdict.good = !verdict.failure && fast.good();
    verdict.trailing = fast.trailing();
    return verdict;
}

std::optional<std::uint64_t> imageLengthFor(const Layout& layout, std::uint64_t fileLength) {
    fwsv_verifier verifier;
    const fwsv_params params = paramsOf(layout, fileLength);
    if (fwsv_begin(&verifier, &params) != FWSV_OK) {
        return std::nullopt;
    }
    return fwsv_image_length_of(&verifier);
}

FileToCheck openToCheck(platform::System& system, const std::string& path) {
    FileToCheck opened;
    const platform::OpenResult result = system.openForReading(path);
    if (result.error != 0) {
        opened.failure = IoFailure{"open", path, result.error, {}};
        return opened;
    }
    opened.file.emplace(system, result.file);
    const platform::SizeResult size = system.fileSize(path);
    if (size.error != 0) {
        opened.failure = IoFailure{"open", path, size.error, {}};
        return opened;
    }
    opened.length = static_cast<std::uint64_t>(size.size);
    return opened;
}

FileResult checkFile(platform::System& system, const std::string& path, const Layout& layout,
                     std::span<std::uint8_t> buffer, const std::optional<std::string>& extractTo,
                     std::size_t parts) {
    const FileToCheck opened = openToCheck(system, path);
    if (opened.failure) {
        return {std::nullopt, opened.failure};
    }
    const platform::OpenFile& file = *opened.file;
    Verdict verdict;
    verdict.nameKind = stampedKind(path);
    // A name stamped with the other kind needs no reading: its file was
    // sealed otherwise than it is checked.
    if (verdict.nameKind && *verdict.nameKind != layout.kind) {
        verdict.name = NameVerdict::OtherKind;
        return {verdict, std::nullopt};
    }
    // OUT's directory is locked from here on, before OUT or its working name
    // is even looked at: on Windows a look opens the name, and an open name
    // can be neither removed nor replaced by another run.
    std::optional<Extract> extract;
    if (extractTo) {
        extract.emplace(system, *extractTo);
        if (auto failure = extract->refusal(system, file.id())) {
            return {std::nullopt, failure};
        }
    }
    system.adviseSequential(file.id());

    // The library fixes the image length, or refuses the file's length.
    fwsv_verifier verifier;
    const std::uint64_t fileLength = opened.length;
    const fwsv_params params = paramsOf(layout, fileLength);
    bool good = fwsv_begin(&verifier, &params) == FWSV_OK;
    const std::uint64_t imageLength = fwsv_image_length_of(&verifier);
    if (extract && good) {
        if (auto failure = extract->open()) {
            return {std::nullopt, failure};
        }
    }
    std::optional<FastPass> fast;
    if (good && !extract) {
        const FastVerdict quick =
            fastVerify(system, path, file.id(), layout, imageLength, fileLength, buffer, parts);
        if (quick.failure) {
            return {std::nullopt, quick.failure};
        }
        good = quick.good;
        verdict.trailing = quick.trailing;
    } else if (good) {
        fast.emplace(layout, imageLength, fileLength);
        std::optional<IoFailure> writeFailure;
        const std::optional<IoFailure> readFailure =
            readThrough(system, file.id(), path, buffer,
                        [&](std::span<const std::uint8_t> bytes, std::uint64_t offset) {
                            if (!fast->feed(bytes)) {
                                return false;
                            }
                            if (extract) {
                                imageRuns(imageLength, layout.blockSize, offset, bytes.size(),
                                          [&](std::uint64_t at, std::uint64_t length) {
                                              if (!writeFailure) {
                                                  writeFailure = extract->write(bytes.subspan(
                                                      static_cast<std::size_t>(at - offset),
                                                      static_cast<std::size_t>(length)));
                                              }
                                          });
                            }
                            return !writeFailure;
                        });
        if (readFailure || writeFailure) {
            return {std::nullopt, readFailure ? readFailure : writeFailure};
        }
        good = fast->good();
        verdict.trailing = fast->trailing();
    }
    if (!good) {
        // Something differs: the library reads the file again and says what.
        if (fwsv_failure_of(&verifier)->status == FWSV_OK) {
            if (auto failure = libraryPass(system, path, buffer, verifier)) {
                return {std::nullopt, failure};
            }
        }
        const fwsv_status status = fwsv_finish(&verifier);
        verdict.failure = *fwsv_failure_of(&verifier);
        verdict.failure.status = status;
        if (status != FWSV_OK) {
            return {verdict, std::nullopt};
        }
        // The second reading verified where the first did not.
        return {std::nullopt, IoFailure{"read", path, 0, "the file changed between two readings"}};
    }
    verdict.name = checkName(path, layout.kind, verdict.trailing);
    if (verdict.name == NameVerdict::WrongTag) {
        const std::string base = builder::baseName(path);
        verdict.nameTag = base.substr(base.size() - 9, 8);
    }
    if (extract && verdict.good()) {
        if (auto failure = extract->commit()) {
            return {std::nullopt, failure};
        }
    }
    return {verdict, std::nullopt};
}

}  // namespace fwsealcode::checker
