// SPDX-License-Identifier: MIT
#include "checksum/crc_shift.hpp"

#include <bit>
#include <cstddef>

namespace fwsealcode::checksum {

CrcShift::CrcShift(std::uint64_t bytes) {
    using Matrix = std::array<std::uint32_t, 32>;  // column i: the image of bit i
    const auto apply = [](const Matrix& m, std::uint32_t v) {
        std::uint32_t out = 0;
        for (std::size_t i = 0; v != 0; ++i, v >>= 1) {
            if ((v & 1U) != 0) {
                out ^= m[i];
            }
        }
        return out;
    };
    const auto compose = [&](const Matrix& a, const Matrix& b) {
        Matrix out{};
        for (std::size_t i = 0; i < 32; ++i) {
            out[i] = apply(a, b[i]);
        }
        return out;
    };
    Matrix base{};  // one zero byte: eight steps of the reflected CRC
    for (std::size_t i = 0; i < 32; ++i) {
        std::uint32_t c = 1U << i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
        }
        base[i] = c;
    }
    Matrix result{};
    for (std::size_t i = 0; i < 32; ++i) {
        result[i] = 1U << i;
    }
    for (; bytes != 0; bytes >>= 1) {
        if ((bytes & 1U) != 0) {
            result = compose(base, result);
        }
        base = compose(base, base);
    }
    // Each table is linear in its byte: an entry is the one without its
    // lowest set bit, and that bit's column. --detect builds one of these
    // for each candidate it checks, so this stays cheap.
    for (std::size_t k = 0; k < 4; ++k) {
        std::array<std::uint32_t, 256>& table = tables_[k];
        table[0] = 0;
        for (std::uint32_t b = 1; b < 256; ++b) {
            table[b] =
                table[b & (b - 1)] ^ result[8 * k + static_cast<std::size_t>(std::countr_zero(b))];
        }
    }
}

}  // namespace fwsealcode::checksum
