// SPDX-License-Identifier: MIT
// The bridge to the device library (verifier/fwseal_verify.h), whose word
// on a file is the checker's: its parameters for a layout, the project's
// CRC-32 kernel as its hook, and its own reading of a file, fed to many
// verifiers at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "checksum/checksum.hpp"
#include "fwseal_verify.h"
#include "fwsealcheck/verify/fast_pass.hpp"
#include "fwsealcheck/verify/reading.hpp"
#include "platform/system.hpp"

namespace fwsealcode::checker {

// The library's name for a kind.
fwsv_kind libraryKind(checksum::Kind kind);

// The project's CRC-32 kernel in the form of the library's hook.
std::uint32_t crcKernelHook(std::uint32_t reg, const std::uint8_t* bytes, std::size_t count);

// One of the library's verifiers and how its check stands.
struct LibraryCheck {
    fwsv_verifier verifier{};
    fwsv_status status = FWSV_MORE;
};

// A verifier begun with the library's parameters for a file of `fileLength`
// bytes under `layout`: its status FWSV_OK, or the library's refusal of that
// length. Begun, it holds the image length the library fixes.
LibraryCheck beginLibraryCheck(const Layout& layout, std::uint64_t fileLength);

// The layout of a file of `fileLength` bytes under `layout`, or none when
// no image gives that length.
std::optional<FileLayout> fileLayoutFor(const Layout& layout, std::uint64_t fileLength);

// Whether the library's reading ends at the end of the file, or as soon as
// every verifier has refused it (what failed, and where, is known then).
enum class ReadUntil { End, AllRefused };

// The library's own reading of the file at `path` through a handle of its
// own and `buffer`: each piece fed to every check of `checks` that has not
// refused the file. A failed open or read is the failure.
std::optional<IoFailure> libraryPass(platform::System& system, const std::string& path,
                                     std::span<std::uint8_t> buffer, std::span<LibraryCheck> checks,
                                     ReadUntil until);

}  // namespace fwsealcode::checker
