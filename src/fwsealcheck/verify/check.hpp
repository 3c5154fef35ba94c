// SPDX-License-Identifier: MIT
// The check of one upgrade file and its one-line report.
//
// What a valid file is, which word failed and where, is the device library's
// word (verifier/fwseal_verify.h): the file streams through it in pieces of
// a fixed buffer, with the project's fastest CRC-32 kernel passed in through
// its hook. This module adds what a host knows and a device does not: the
// file's name (a stamped name carries a kind and a tag) and the image
// written out after a good check. How a verdict is told is the front end's
// (fwsealcheck/cli/text_report, json_report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "checksum/checksum.hpp"
#include "format/words.hpp"
#include "fwseal_verify.h"
#include "fwsealcheck/verify/fast_pass.hpp"
#include "fwsealcheck/verify/library.hpp"
#include "fwsealcheck/verify/reading.hpp"
#include "platform/open_file.hpp"
#include "platform/system.hpp"

namespace fwsealcode::checker {

// What a file's name carries when it is a stamped name (base name, ".",
// kind, "[", 8 lower-case hex digits, "]"): read once per file, where the
// name comes in.
struct StampedName {
    std::optional<checksum::Kind> kind;  // none: a name of any other form
    std::string tag;                     // the 8 hex digits
    std::string base;                    // the base name the library checks the tag in
};
StampedName stampedName(std::string_view path);

// The name the checks judge, of the file `file` opened by `path`: the name
// the file bears in its directory (System::nameOfOpenFile), not the name
// as typed. On Windows "w.crc32[00000000].", "W.CRC32[00000000]" and
// "w.crc32[00000000]\." all open the file "w.crc32[00000000]", and each gets
// the verdict of that name, kind and tag. A failure when the system cannot
// tell the name.
struct JudgedName {
    StampedName name;
    std::optional<IoFailure> failure;
};
JudgedName judgedName(platform::System& system, platform::FileId file, const std::string& path);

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
    format::Word trailing{};                 // the trailing word as in the file, when whole
    std::string nameTag;                     // the tag in a stamped name

    bool good() const {
        return failure.status == FWSV_OK &&
               (name == NameVerdict::NotStamped || name == NameVerdict::Good);
    }
};

// The name's verdict for a file whose bytes verified with `trailing` as
// their trailing word under `kind`.
NameVerdict checkName(const StampedName& name, checksum::Kind kind, const format::Word& trailing);

// The layout to check a file named `name` with: -t, or the stamped name's
// kind, or sum32.
Layout layoutFor(const StampedName& name, std::optional<checksum::Kind> kind,
                 format::ByteOrder byteOrder, std::uint32_t blockSize);

// A file opened to be checked, with its length, which fixes the image's
// length before anything is read, and the name the checks judge: the first
// open of the check and of --detect (a large file's later parts open it
// again, each for itself). Only a regular file is checked: anything else (a
// FIFO, a pipe, a device, a directory) has no length that fixes its layout
// and may give bytes for ever, and is refused unread as "not a regular file".
struct FileToCheck {
    std::optional<platform::OpenFile> file;
    std::uint64_t length = 0;
    // judgedName's; the name as typed when the file could not be opened.
    StampedName name;
    std::optional<IoFailure> failure;  // the open, what it is, its name or its size
};
FileToCheck openToCheck(platform::System& system, const std::string& path);

// The result of checking one file: a verdict, or an I/O failure.
class FileResult {
  public:
    // Either outcome, as a checkFile returns it.
    FileResult(Verdict verdict) : outcome_(std::move(verdict)) {}
    FileResult(IoFailure failure) : outcome_(std::move(failure)) {}
    // The verdict, or null after an I/O failure.
    const Verdict* verdict() const { return std::get_if<Verdict>(&outcome_); }
    // The I/O failure, or null when there is a verdict.
    const IoFailure* failure() const { return std::get_if<IoFailure>(&outcome_); }

  private:
    std::variant<Verdict, IoFailure> outcome_;
};

// Checks the file `opened` (openToCheck's, by `path`) under `layout`,
// its name being opened.name, reading it through `buffer` (any size from 1
// byte). With `extractTo`, the image is written to a working name beside
// it while the check runs and renamed to `extractTo` only when everything
// verified; whatever else the run comes to once it holds the lock of
// `extractTo`'s directory, the working name is removed, a stale one an
// earlier run left included. Without it, a file of kPartsFrom bytes or
// more is read in up to `parts` parts side by side, each on a thread and
// through a handle of its own.
FileResult checkFile(platform::System& system, const std::string& path, const FileToCheck& opened,
                     const Layout& layout, std::span<std::uint8_t> buffer,
                     const std::optional<std::string>& extractTo = std::nullopt,
                     std::size_t parts = 1);

// What the fast pass found over a whole file: whether every word matched,
// and the trailing word as in the file; or a failed read.
struct FastVerdict {
    bool good = false;
    format::Word trailing{};
    std::optional<IoFailure> failure;
};

// The fast pass over all of `file`, which `reader` reads from its start: in
// up to `parts` parts side by side when the file is large (kPartsFrom), else
// in one reading. Says only whether the file verifies; what failed is the
// library's to say.
FastVerdict fastVerify(const Reader& reader, const FileLayout& file, std::size_t parts);

// The working name of an extract: OUT with ".part" behind it.
std::string extractWorkingName(std::string_view out);

}  // namespace fwsealcode::checker
