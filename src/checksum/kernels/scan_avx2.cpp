// SPDX-License-Identifier: MIT
// The scan in byte slices (scan_sliced.inc) compiled for AVX2.
#include "checksum/kernels/x86.hpp"

#if defined(FWSEALCODE_KERNELS_X86_256)

#define FWSEALCODE_SCAN_TARGET "avx2"
#define FWSEALCODE_SCAN_WIDTH 256
#define FWSEALCODE_SCAN_NAME scanAvx2
#include "checksum/kernels/scan_sliced.inc"

#endif
