// SPDX-License-Identifier: MIT
// The scan in byte slices (scan_sliced.inc) compiled for AVX-512 F, VL and BW, on 256-bit vectors.
#include "checksum/kernels/x86.hpp"

#if defined(FWSEALCODE_KERNELS_X86_256)

#define FWSEALCODE_SCAN_TARGET "avx2,avx512f,avx512vl,avx512bw"
#define FWSEALCODE_SCAN_WIDTH 256
#define FWSEALCODE_SCAN_NAME scanAvx512
#include "checksum/kernels/scan_sliced.inc"

#endif
