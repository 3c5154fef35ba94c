// SPDX-License-Identifier: MIT
// The PMULL folding kernel (crc32_pmull.inc) with each fold joined by one
// EOR3: SHA3 is an ARMv8.2-A extension, so the processors that have it have
// everything ARMv8.2-A brings, CRC32 included.
#include "checksum/kernels/aarch64.hpp"

#if defined(FWSEALCODE_KERNELS_AARCH64)

#define FWSEALCODE_PMULL_TARGET "arch=armv8.2-a+crypto+sha3"
#define FWSEALCODE_PMULL_EOR3 1
#define FWSEALCODE_PMULL_NAME crc32PmullEor3
#include "checksum/kernels/crc32_pmull.inc"

#endif
