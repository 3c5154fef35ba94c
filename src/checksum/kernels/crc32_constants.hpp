// SPDX-License-Identifier: MIT
// The constants of the CRC-32 folding kernels, worked out from the polynomial
// at compile time.
//
// The kernels keep the message in the bit order of the reflected CRC: bit 0 of
// byte 0 is the highest power of x. A carry-less multiply of a 64-bit lane by
// a 33-bit reflected constant c then yields, read as a 128-bit reflected
// value, lane * c * x^32. So to move a 128-bit block D bits further along the
// message (its low lane stands for H * x^64, its high lane for L), the low
// lane is multiplied by x^(D+32) mod P and the high lane by x^(D-32) mod P:
// the sum is congruent to (H * x^64 + L) * x^D. The final step reduces the
// last 128 bits to 64 (x^96 mod P and x^64 mod P) and the 64 bits to 32 by
// Barrett reduction with mu = floor(x^64 / P) and P itself.
//
// Every constant is "reflected in 33 bits": bit j stands for x^(32 - j).
#pragma once

#include <cstdint>

namespace fwsealcode::checksum::kernels::crc32_folding {

// The IEEE 802.3 polynomial in its reflected form, without the x^32 term.
inline constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320U;

constexpr std::uint64_t reverseBits(std::uint64_t value, int width) {
    std::uint64_t out = 0;
    for (int i = 0; i < width; ++i) {
        out = (out << 1) | ((value >> i) & 1U);
    }
    return out;
}

// P with its x^32 term, in the ordinary bit order (bit k stands for x^k).
inline constexpr std::uint64_t kPolynomial =
    (std::uint64_t{1} << 32) | reverseBits(kReflectedPolynomial, 32);

// x^n mod P, ordinary bit order.
constexpr std::uint64_t xPowerModP(int n) {
    std::uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) {
            r ^= kPolynomial;
        }
    }
    return r;
}

// floor(x^64 / P), ordinary bit order: long division, one dividend bit at a
// time from x^64 down to x^0.
constexpr std::uint64_t barrettQuotient() {
    std::uint64_t window = 0;
    std::uint64_t quotient = 0;
    for (int i = 64; i >= 0; --i) {
        window = (window << 1) | (i == 64 ? 1U : 0U);
        if ((window >> 32) != 0) {
            window ^= kPolynomial;
            quotient |= std::uint64_t{1} << i;
        }
    }
    return quotient;
}

constexpr std::uint64_t reflect33(std::uint64_t polynomial) {
    return reverseBits(polynomial, 33);
}

// The pair that moves a 128-bit block `distance` bits along: the constant for
// the low lane, then the one for the high lane.
struct FoldPair {
    std::uint64_t low;
    std::uint64_t high;
};

constexpr FoldPair foldBy(int distance) {
    return {reflect33(xPowerModP(distance + 32)), reflect33(xPowerModP(distance - 32))};
}

inline constexpr FoldPair kFold128 = foldBy(128);
inline constexpr FoldPair kFold256 = foldBy(256);
inline constexpr FoldPair kFold512 = foldBy(512);

// 128 to 64 bits: the low lane times x^96 mod P (the high constant of kFold128),
// then the top 32 bits of what is left times x^64 mod P.
inline constexpr std::uint64_t kFold64 = reflect33(xPowerModP(64));

inline constexpr std::uint64_t kBarrettPolynomial = reflect33(kPolynomial);
inline constexpr std::uint64_t kBarrettQuotient = reflect33(barrettQuotient());

// Checks that tie the derivation to the polynomial as the table kernel uses it.
static_assert(kBarrettPolynomial == ((std::uint64_t{kReflectedPolynomial} << 1) | 1U));
static_assert(xPowerModP(32) == (kPolynomial ^ (std::uint64_t{1} << 32)));
static_assert((barrettQuotient() >> 32) == 1U, "x^64 / P has degree 32");
static_assert(kFold128.high == reflect33(xPowerModP(96)));

}  // namespace fwsealcode::checksum::kernels::crc32_folding
