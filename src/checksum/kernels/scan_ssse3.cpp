// SPDX-License-Identifier: MIT
// The scan in byte slices (scan_sliced.inc) compiled for SSSE3, on 128-bit
// vectors: 16 chains.
#include "checksum/kernels/x86.hpp"

#if defined(FWSEALCODE_KERNELS_X86)

#define FWSEALCODE_SCAN_TARGET "ssse3"
#define FWSEALCODE_SCAN_WIDTH 128
#define FWSEALCODE_SCAN_NAME scanSsse3
#include "checksum/kernels/scan_sliced.inc"

#endif
