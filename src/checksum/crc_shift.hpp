// SPDX-License-Identifier: MIT
// The CRC-32 register moved past a run of bytes without reading them.
//
// The register's step over one zero byte is linear in the register, and so
// is its step over any count of them: four tables, one per byte of the
// register, give it. The register of two consecutive runs is then the first
// run's register taken past the second run's length, joined (XOR) with the
// second run's own register from zero. The checker uses this to take an
// image's register past each block from the block's own register, and to
// join the registers of the parts of a large file read side by side.
#pragma once

#include <array>
#include <cstdint>

namespace fwsealcode::checksum {

// The CRC-32 register (reflected, before the final XOR) taken through
// `bytes` zero bytes, as a map of the register alone.
class CrcShift {
  public:
    explicit CrcShift(std::uint64_t bytes);

    std::uint32_t operator()(std::uint32_t reg) const {
        return tables_[0][reg & 0xFFU] ^ tables_[1][(reg >> 8) & 0xFFU] ^
               tables_[2][(reg >> 16) & 0xFFU] ^ tables_[3][reg >> 24];
    }

    // The register after a run and the run of this shift's length behind
    // it: `before`, the register after the first run, and `run`, the second
    // run's register taken from zero through its bytes.
    //
    // The same join gives the CRC-32 of the two runs (final XOR included)
    // from their own CRC-32s: the all-ones start and final XOR cancel, the
    // second run's start taken through its bytes being exactly what its
    // final XOR adds. So a file's CRC-32 follows from its blocks' words.
    std::uint32_t join(std::uint32_t before, std::uint32_t run) const {
        return (*this)(before) ^ run;
    }

  private:
    std::array<std::array<std::uint32_t, 256>, 4> tables_{};
};

}  // namespace fwsealcode::checksum
