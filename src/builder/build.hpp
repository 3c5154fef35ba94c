// The build: from an image to a sealed upgrade file under its stamped name.
//
// The upgrade file holds the image, whole or cut into blocks of `_block` bytes
// with a checksum word behind each block, and then one trailing word: the
// checksum of the whole image, read afresh. Words are 4 bytes, big-endian when
// the byte-order name is exactly "big", little-endian otherwise. The file is
// written under its working name (base name + "." + kind) in the current
// directory and renamed to its stamped name (working name + "[" + tag + "]").
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"

namespace fwsealcode::builder {

// The base name of a path, with both "\" and "/" as separators: trailing
// separators dropped, a drive ("C:") or share ("\\server\share") prefix set
// aside. "" gives "." and a path of nothing but separators gives "\".
std::string baseName(std::string_view path);

// True only for the three bytes "big".
bool isBigEndian(std::string_view _en);

// A checksum word in file order.
std::array<std::uint8_t, 4> encodeWord(std::uint32_t word, bool bigEndian);

// The tag: the trailing word's four bytes in file order as lower-case hex.
std::string tagOf(std::uint32_t check, std::string_view _en);

// Why a build stopped early. `what` is the error text ("read fw.bin: ..."),
// `trace` the steps that led there, innermost first.
class BuildAbort : public std::runtime_error {
  public:
    BuildAbort(std::string text, std::vector<std::string> trace)
        : std::runtime_error(text), trace_(std::move(trace)) {}
    const std::vector<std::string>& trace() const { return trace_; }

  private:
    std::vector<std::string> trace_;
};

// How a build that ran to its end left the upgrade file.
enum class BuildResult {
    Stamped,     // closed and renamed to its stamped name
    NotStamped,  // the flush, close, rename or directory sync failed; the lines were printed
};

// Bytes the copy moves at a time. Memory stays at a few of these whatever the
// image and the block size are.
inline constexpr std::size_t kChunkSize = std::size_t{1} << 18;

// Writes the upgrade file of the image `_name`, prints the report line and
// gives the file its stamped name, holding the lock of the current directory
// from before the working name is touched until the stamped name is durable.
// Throws BuildAbort for a failed open, read or write, an image that changed
// between its two readings, or no memory for the buffers, after every file it
// opened has been closed, the newest first.
BuildResult ReadBinFile(platform::System& system, const std::string& _name,
                        const std::string& _type, const std::string& _en, std::int32_t _block);

}  // namespace fwsealcode::builder
