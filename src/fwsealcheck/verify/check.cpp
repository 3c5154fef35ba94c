// SPDX-License-Identifier: MIT
#include "fwsealcheck/verify/check.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "format/layout.hpp"
#include "format/stamped_name.hpp"
#include "fwsealcheck/verify/fast_pass.hpp"
#include "fwsealcheck/verify/reading.hpp"
#include "platform/file_names.hpp"
#include "platform/open_file.hpp"
#include "platform/working_file.hpp"

namespace fwsealcode::checker {
namespace {

// The image written out while the check runs, through a working file of its
// own beside OUT: OUT's directory is locked from before the working name is
// touched until OUT is durable, so checks that share an OUT take turns, and
// an unfinished extract leaves nothing.
class Extract {
  public:
    Extract(platform::System& system, std::string out)
        : system_(system),
          out_(std::move(out)),
          working_(system, extractWorkingName(out_), platform::WorkingFile::IfUnfinished::Remove) {}

    // Why OUT cannot be written, if it cannot. Neither OUT nor its working
    // name may be the file being checked (`checked`): the working name is
    // removed before it is made, which would lose that file. And the rename
    // would put a file in place of a device, a FIFO or a directory: only a
    // file (or a link, replaced as a name) may stand at OUT. Once the
    // working name is known not to be the file being checked, it is this
    // run's, whether OUT is refused or not: the lock is held, and however
    // the run ends before OUT is made, nothing stays at the working name, a
    // working file an earlier run left included.
    std::optional<IoFailure> refusal(platform::FileId checked) {
        if (system_.namesOpenFile(checked, working_.workingName())) {
            return IoFailure{"extract to", working_.workingName(), 0,
                             "that is the file being checked"};
        }
        working_.claim();
        if (system_.namesOpenFile(checked, out_)) {
            return IoFailure{"extract to", out_, 0, "that is the file being checked"};
        }
        const platform::FileTypeResult type = system_.typeOfName(out_);
        if (type.error != 0) {
            return IoFailure{"extract to", out_, type.error, {}};
        }
        if (type.type == platform::FileType::Directory || type.type == platform::FileType::Other) {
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

    // Ends the run's hold on OUT's directory, the working name removed
    // unless OUT was made: here, not in a destructor, so that a lack of
    // memory on the way is reported as any other.
    void finish() { working_.release(); }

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
    platform::System& system_;
    std::string out_;
    platform::WorkingFile working_;
};

// The fast pass over a large file in parts side by side (see kPartsFrom):
// the first part through `reader` on this thread, the others through handles
// of their own on threads of their own; their image checksums joined, the
// trailing word compared at the end. None when the file cannot be cut or a
// part's handle cannot be set up: then the file is read in one reading.
std::optional<FastVerdict> checkInParts(const Reader& reader, const FileLayout& file,
                                        std::size_t parts) {
    const std::vector<PartStart> starts = format::partStarts(file.blocks(), parts, kBufferSize);
    if (starts.empty()) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> seekTo;
    for (const PartStart& start : starts) {
        seekTo.push_back(start.fileOffset);
    }
    std::optional<Parts> readers = Parts::open(reader, starts.size() + 1, seekTo);
    if (!readers) {
        return std::nullopt;
    }
    std::vector<FastPass> passes;
    passes.reserve(starts.size() + 1);
    passes.emplace_back(file);
    for (const PartStart& start : starts) {
        passes.emplace_back(file, start);
    }
    std::vector<RangeRead> reads(passes.size());
    // Part 0 on this thread through `reader`, the later ones beside it.
    runSideBySide(reader.system, passes.size(), [&](std::size_t k) {
        const std::uint64_t from = k == 0 ? 0 : starts[k - 1].fileOffset;
        const std::uint64_t to = k < starts.size() ? starts[k].fileOffset : kToTheEnd;
        reads[k] = (*readers)[k].read(
            from, to, [&](std::span<const std::uint8_t> piece) { return passes[k].feed(piece); });
    });
    FastVerdict result;
    bool complete = true;
    std::vector<std::uint64_t> imageStarts{0};
    for (std::size_t k = 0; k < passes.size(); ++k) {
        if (!result.failure) {
            result.failure = reads[k].failure;
        }
        complete = complete && reads[k].complete;
        if (k > 0) {
            imageStarts.push_back(starts[k - 1].imageOffset);
        }
    }
    result.good = complete && verifiedInParts(file, passes, imageStarts);
    result.trailing = passes.back().trailing();
    return result;
}

// The fast pass over the whole file in one reading, the image written to
// `extract` on the way.
FastVerdict verifyAndExtract(const Reader& reader, const FileLayout& file, Extract& extract) {
    FastPass fast(file);
    const format::BlockLayout blocks = file.blocks();
    std::optional<IoFailure> writeFailure;
    const std::optional<IoFailure> readFailure =
        reader.readAll([&](std::span<const std::uint8_t> bytes, std::uint64_t offset) {
            if (!fast.feed(bytes)) {
                return false;
            }
            blocks.imageRuns(offset, bytes.size(), [&](std::uint64_t at, std::uint64_t length) {
                if (!writeFailure) {
                    writeFailure = extract.write(bytes.subspan(
                        static_cast<std::size_t>(at - offset), static_cast<std::size_t>(length)));
                }
            });
            return !writeFailure;
        });
    FastVerdict verdict;
    verdict.failure = readFailure ? readFailure : writeFailure;
    verdict.good = fast.good();
    verdict.trailing = fast.trailing();
    return verdict;
}

// Something differs: the library reads the file again and says what, into
// `verdict`.
FileResult libraryVerdict(const Reader& reader, LibraryCheck& library, Verdict verdict) {
    if (fwsv_failure_of(&library.verifier)->status == FWSV_OK) {
        if (auto failure = libraryPass(reader.system, reader.path, reader.buffer,
                                       std::span(&library, 1), ReadUntil::AllRefused)) {
            return *failure;
        }
    }
    const fwsv_status status = fwsv_finish(&library.verifier);
    verdict.failure = *fwsv_failure_of(&library.verifier);
    verdict.failure.status = status;
    if (status != FWSV_OK) {
        return verdict;
    }
    // The second reading verified where the first did not.
    return IoFailure{"read", reader.path, 0, "the file changed between two readings"};
}

// The check of a file opened and named as `reader` says, once any extract
// has been refused or not: the fast pass, and the library's reading when
// something differs; then the name; then the extract made durable.
FileResult checkOpened(const Reader& reader, std::uint64_t fileLength, const StampedName& name,
                       const Layout& layout, std::optional<Extract>& extract, std::size_t parts) {
    Verdict verdict;
    verdict.nameKind = name.kind;
    // The library fixes the image length, or refuses the file's length.
    LibraryCheck library = beginLibraryCheck(layout, fileLength);
    bool good = library.status == FWSV_OK;
    const FileLayout file{layout, fwsv_image_length_of(&library.verifier), fileLength};
    if (good) {
        if (extract) {
            if (auto failure = extract->open()) {
                return *failure;
            }
        }
        const FastVerdict quick =
            extract ? verifyAndExtract(reader, file, *extract) : fastVerify(reader, file, parts);
        if (quick.failure) {
            return *quick.failure;
        }
        good = quick.good;
        verdict.trailing = quick.trailing;
    }
    if (!good) {
        return libraryVerdict(reader, library, std::move(verdict));
    }
    verdict.name = checkName(name, layout.kind, verdict.trailing);
    if (verdict.name == NameVerdict::WrongTag) {
        verdict.nameTag = name.tag;
    }
    if (extract && verdict.good()) {
        if (auto failure = extract->commit()) {
            return *failure;
        }
    }
    return verdict;
}

}  // namespace

StampedName stampedName(std::string_view path) {
    const std::string base = platform::baseName(path);
    // The tag is compared once the trailing word is known (checkName).
    if (const std::optional<format::StampedParts> parts = format::parseStampedName(base)) {
        return StampedName{parts->kind, std::string(parts->tag), base};
    }
    return StampedName{};
}

NameVerdict checkName(const StampedName& name, checksum::Kind kind, const format::Word& trailing) {
    if (!name.kind) {
        return NameVerdict::NotStamped;
    }
    if (*name.kind != kind) {
        return NameVerdict::OtherKind;
    }
    // Whether the tag is the trailing word is the library's word, as on a
    // device.
    return fwsv_check_name(name.base.data(), name.base.size(), libraryKind(kind),
                           trailing.data()) == FWSV_OK
               ? NameVerdict::Good
               : NameVerdict::WrongTag;
}

Layout layoutFor(const StampedName& name, std::optional<checksum::Kind> kind,
                 format::ByteOrder byteOrder, std::uint32_t blockSize) {
    return Layout{kind.value_or(name.kind.value_or(checksum::Kind::Sum32)), byteOrder, blockSize};
}

std::string extractWorkingName(std::string_view out) {
    std::string name(out);
    name += ".part";
    return name;
}

FastVerdict fastVerify(const Reader& reader, const FileLayout& file, std::size_t parts) {
    if (parts > 1 && file.fileLength >= kPartsFrom) {
        if (std::optional<FastVerdict> inParts =
                checkInParts(reader, file, std::min(parts, kMostParts))) {
            return *inParts;
        }
    }
    FastVerdict verdict;
    FastPass fast(file);
    verdict.failure = reader.readAll(
        [&](std::span<const std::uint8_t> bytes, std::uint64_t) { return fast.feed(bytes); });
    verdict.good = !verdict.failure && fast.good();
    verdict.trailing = fast.trailing();
    return verdict;
}

JudgedName judgedName(platform::System& system, platform::FileId file, const std::string& path) {
    const platform::NameResult own = system.nameOfOpenFile(file, path);
    if (own.error != 0) {
        return {StampedName{}, IoFailure{"open", path, own.error, {}}};
    }
    return {stampedName(own.name), std::nullopt};
}

FileToCheck openToCheck(platform::System& system, const std::string& path) {
    FileToCheck opened;
    opened.name = stampedName(path);
    // A FIFO opens at once and is refused below, where an open that waited
    // for a writer would hang the check.
    const platform::OpenResult result = system.openForReadingNoWait(path);
    if (result.error != 0) {
        opened.failure = IoFailure{"open", path, result.error, {}};
        return opened;
    }
    opened.file.emplace(system, result.file);
    // Only a regular file has a length that fixes its layout before it is
    // read, and an end where the reading stops: a pipe, a FIFO or a device
    // reports a length of 0 and may give bytes for ever (/dev/zero), and
    // its bytes, once read, cannot be read again for the library's word on
    // what failed. It is refused, not judged by a length it does not have.
    const platform::FileTypeResult type = system.typeOf(result.file);
    if (type.error != 0 || type.type != platform::FileType::Regular) {
        opened.failure = type.error != 0 ? IoFailure{"open", path, type.error, {}}
                                         : IoFailure{"open", path, 0, "not a regular file"};
        return opened;
    }
    JudgedName judged = judgedName(system, result.file, path);
    if (judged.failure) {
        opened.failure = std::move(judged.failure);
        return opened;
    }
    opened.name = std::move(judged.name);
    const platform::SizeResult size = system.fileSize(path);
    if (size.error != 0) {
        opened.failure = IoFailure{"open", path, size.error, {}};
        return opened;
    }
    opened.length = static_cast<std::uint64_t>(size.size);
    return opened;
}

namespace {

// The check of a file opened, with `extract` made for `extractTo` once its
// name is fit for one.
FileResult checkWithExtract(const Reader& reader, const FileToCheck& opened, const Layout& layout,
                            const std::optional<std::string>& extractTo,
                            std::optional<Extract>& extract, std::size_t parts) {
    platform::System& system = reader.system;
    const StampedName& name = opened.name;
    // OUT's directory is locked from here on, before OUT or its working name
    // is even looked at: on Windows a look opens the name, and an open name
    // can be neither removed nor replaced by another run. Every verdict from
    // here on leaves no working name.
    if (extractTo) {
        // A name Windows reads as a stream of another file or as a device
        // is refused as the sealer refuses its working name, before the
        // lock, OUT or its working name is touched.
        if (!system.namesEntryOfItsDirectory(*extractTo)) {
            return IoFailure{"extract to", *extractTo, 0, "not a file name in its directory"};
        }
        extract.emplace(system, *extractTo);
        if (auto failure = extract->refusal(reader.file)) {
            return *failure;
        }
    }
    // A name stamped with the other kind needs no reading: its file was
    // sealed otherwise than it is checked.
    if (name.kind && *name.kind != layout.kind) {
        Verdict verdict;
        verdict.nameKind = name.kind;
        verdict.name = NameVerdict::OtherKind;
        return verdict;
    }
    system.adviseSequential(reader.file);
    return checkOpened(reader, opened.length, name, layout, extract, parts);
}

}  // namespace

FileResult checkFile(platform::System& system, const std::string& path, const FileToCheck& opened,
                     const Layout& layout, std::span<std::uint8_t> buffer,
                     const std::optional<std::string>& extractTo, std::size_t parts) {
    if (opened.failure) {
        return *opened.failure;
    }
    const Reader reader{system, opened.file->id(), path, buffer};
    std::optional<Extract> extract;
    FileResult result = checkWithExtract(reader, opened, layout, extractTo, extract, parts);
    if (extract) {
        extract->finish();
    }
    return result;
}

}  // namespace fwsealcode::checker
