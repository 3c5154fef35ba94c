// SPDX-License-Identifier: MIT
// How the checker reads a file: through the platform's reading of a range
// and of parts side by side (platform/reader.hpp, platform/side_by_side.hpp),
// whose names the checker uses as its own, with a buffer of kBufferSize
// bytes, in parts from kPartsFrom bytes on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/io_failure.hpp"
#include "platform/reader.hpp"
#include "platform/side_by_side.hpp"

namespace fwsealcode::checker {

using platform::IoFailure;
using platform::kToTheEnd;
using platform::Parts;
using platform::RangeRead;
using platform::Reader;
using platform::runSideBySide;

// The size of the one read buffer: large enough that a read costs little
// per byte, small enough that the system's copy into it and the checksum
// over it stay in the processor's nearest caches (from the page cache,
// 64 KiB reads measured faster than 128, 256 or 1024 KiB).
inline constexpr std::size_t kBufferSize = 64 * 1024;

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

}  // namespace fwsealcode::checker
