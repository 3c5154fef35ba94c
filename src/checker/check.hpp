// SPDX-License-Identifier: MIT
// The check of one upgrade file and its one-line report.
//
// What a valid file is, which word failed and where, is the device library's
// word (verifier/fwseal_verify.h): the file streams through it in pieces of
// a fixed buffer, with the project's fastest CRC-32 kernel passed in through
// its hook. This room adds what a host knows and a device does not: the
// file's name (a stamped name carries a kind and a tag), the one-line report,
// and the image written out after a good check.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "checksum/checksum.hpp"
#include "fwseal_verify.h"
#include "platform/open_file.hpp"
#include "platform/system.hpp"

namespace fwsealcode::checker {

// The size of the one read buffer: large enough that a read costs little
// per byte, small enough that the system's copy into it and the checksum
// over it stay in the processor's nearest caches (from the page cache,
// 64 KiB reads measured faster than 128, 256 or 1024 KiB).
inline constexpr std::size_t kBufferSize = 64 * 1024;

// How an upgrade file was sealed: the sealing tool's -t, -e and -s.
struct Layout {
    checksum::Kind kind = checksum::Kind::Sum32;
    bool bigEndian = false;
    std::uint32_t blockSize = 0;  // 0: the image whole
};

// The project's CRC-32 kernel in the form of the library's hook.
std::uint32_t crcKernelHook(std::uint32_t reg, const std::uint8_t* bytes, std::size_t count);

// The library's parameters for a file of `fileLength` bytes.
fwsv_params paramsOf(const Layout& layout, std::uint64_t fileLength);

// The kind a stamped name carries (base name, ".", kind, "[", 8 lower-case
// hex digits, "]"), or none for a name of any other form.
std::optional<checksum::Kind> stampedKind(std::string_view path);

// What the name says against what the bytes say.
enum class NameVerdict {
    NotStamped,  // no stamped name: nothing to check
    Good,        // kind and tag agree with the file
    OtherKind,   // stamped with the other kind than the one checked
    WrongTag,    // the tag is not the trailing word
};

// All that one check found.
struct Verdict {
    fwsv_failure failure{};  // status FWSV_OK: every word matched
    NameVerdict name = NameVerdict::NotStamped;
    std::optional<checksum::Kind> nameKind;  // the kind in a stamped name
    std::array<std::uint8_t, 4> trailing{};  // the trailing word as in the file, when whole
    std::string nameTag;                     // the tag in a stamped name

    bool good() const {
        return failure.status == FWSV_OK &&
               (name == NameVerdict::NotStamped || name == NameVerdict::Good);
    }
};

// The name's verdict for a file whose bytes verified with `trailing` as
// their trailing word under `kind`.
NameVerdict checkName(std::string_view path, checksum::Kind kind,
                      const std::array<std::uint8_t, 4>& trailing);

// The report: "FILE: ok", or "FILE: BAD " and what failed; with a line end.
std::string reportLine(std::string_view path, const Layout& layout, const Verdict& verdict);

// The layout to check `path` with: -t, or the stamped name's kind, or sum32.
Layout layoutFor(std::string_view path, std::optional<checksum::Kind> kind, bool bigEndian,
                 std::uint32_t blockSize);

// A file that could not be read (or an extract that could not be written):
// the operation, the path and the system's error code.
struct IoFailure {
    std::string_view operation;  // "open", "read", "create", "write", "rename", ...
    std::string path;
    platform::ErrorCode error = 0;
    std::string reason;  // instead of the system's text, when set
};

// A file opened to be checked, with its length, which fixes the image's
// length before anything is read: the first open of the check and of
// --detect (a large file's later parts open it again, each for itself).
struct FileToCheck {
    std::optional<platform::OpenFile> file;
    std::uint64_t length = 0;
    std::optional<IoFailure> failure;  // the open or the size query failed
};
FileToCheck openToCheck(platform::System& system, const std::string& path);

// The result of checking one file: a verdict, or an I/O failure.
struct FileResult {
    std::optional<Verdict> verdict;
    std::optional<IoFailure> failure;
};

// Checks the file at `path` under `layout`, reading it through `buffer`
// (any size from 1 byte). With `extractTo`, the image is written to a
// working name beside it while the check runs and renamed to `extractTo`
// only when everything verified; otherwise the working name is removed.
// Without it, a file of kPartsFrom bytes or more is read in up to `parts`
// parts side by side, each on a thread and through a handle of its own.
FileResult checkFile(platform::System& system, const std::string& path, const Layout& layout,
                     std::span<std::uint8_t> buffer,
                     const std::optional<std::string>& extractTo = std::nullopt,
                     std::size_t parts = 1);

// What the fast pass found over a whole file: whether every word matched,
// and the trailing word as in the file; or a failed read.
struct FastVerdict {
    bool good = false;
    std::array<std::uint8_t, 4> trailing{};
    std::optional<IoFailure> failure;
};

// The fast pass of `layout` over all of `file`, open on `path` and at its
// start, of `fileLength` bytes with an image of `imageLength`: in up to
// `parts` parts side by side when the file is large (kPartsFrom), else in
// one reading through `buffer`. Says only whether the file verifies; what
// failed is the library's to say.
FastVerdict fastVerify(platform::System& system, const std::string& path, platform::FileId file,
                       const Layout& layout, std::uint64_t imageLength, std::uint64_t fileLength,
                       std::span<std::uint8_t> buffer, std::size_t parts);

// A check of a file from the page cache costs the system's copy of every
// byte (what `cat FILE > /dev/null` costs) and then the checksums; one
// thread pays both, one after the other. Read in parts on threads side by
// side, each part through its own handle and buffer, both costs divide (two
// parts of 1 GiB measured 0.58 of `cat`'s time, four 0.31), without any
// bytes handed between threads. Files below kPartsFrom gain too little for
// the threads and the extra opens; kMostParts keeps a check from taking
// over a machine that builds beside it.
inline constexpr std::uint64_t kPartsFrom = 16 * 1024 * 1024;
inline constexpr std::size_t kMostParts = 4;

// The end of a range that runs to the file's end, wherever that is.
inline constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0};

// Reads [from, to) of `file`, whose position is at `from`, through `buffer`,
// handing each piece to `take` until it returns false. Whether all of it
// arrived (for kToTheEnd: up to the file's end) or `take` had enough; a
// failed read is `failure`.
template <typename Take>
bool readRange(platform::System& system, platform::FileId file, const std::string& path,
               std::span<std::uint8_t> buffer, std::uint64_t from, std::uint64_t to, Take take,
               std::optional<IoFailure>& failure) {
    for (std::uint64_t at = from; at != to;) {
        const std::span<std::uint8_t> ask =
            buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at)));
        const platform::ReadResult got = system.read(file, ask);
        at += got.count;
        if (!take(std::span<const std::uint8_t>(ask.first(got.count)))) {
            return true;
        }
        if (got.status == platform::ReadStatus::Failed) {
            failure = IoFailure{"read", path, got.error, {}};
            return false;
        }
        if (got.status == platform::ReadStatus::EndOfFile) {
            return to == kToTheEnd;
        }
    }
    return true;
}

// The image length of a file of `fileLength` bytes under `layout`, or none
// when no image gives that length.
std::optional<std::uint64_t> imageLengthFor(const Layout& layout, std::uint64_t fileLength);

// "fwsealcheck: " operation " " path ": " reason, and a line end.
std::string ioFailureLine(platform::System& system, const IoFailure& failure);

// The working name of an extract: OUT with ".part" behind it.
std::string extractWorkingName(std::string_view out);

}  // namespace fwsealcode::checker
