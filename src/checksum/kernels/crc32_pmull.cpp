// SPDX-License-Identifier: MIT
// The PMULL folding kernel (crc32_pmull.inc) with the products joined by EORs.
#include "checksum/kernels/aarch64.hpp"

#if defined(FWSEALCODE_KERNELS_AARCH64)

#define FWSEALCODE_PMULL_TARGET "+crc+crypto"
#define FWSEALCODE_PMULL_EOR3 0
#define FWSEALCODE_PMULL_NAME crc32Pmull
#include "checksum/kernels/crc32_pmull.inc"

#endif
