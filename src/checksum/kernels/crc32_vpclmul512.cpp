// SPDX-License-Identifier: MIT
// CRC-32 by 512-bit carry-less multiply folding (VPCLMULQDQ on ZMM,
// AVX-512 F, VL and BW).
//
// Each ZMM register holds four 16-byte blocks that fold independently; a fold
// is two multiplies and one three-way XOR (VPTERNLOGQ) of their products with
// the next 64 input bytes. Inputs of 1 KiB and more run eight accumulators
// 512 bytes apart, shorter ones four, two or one, as many as the input fills:
// halving eight accumulators down to one takes fourteen multiply
// instructions, as many as 448 bytes of input, and below 1 KiB four
// accumulators measured faster. At the end the accumulators are halved down
// to one register, as in the 256-bit kernel, the four blocks of that register
// are moved onto its last one with a single pair of multiplies (one distance
// per block), and the 128-bit steps take the rest. Inputs shorter than one
// register go to the 128-bit kernel; from one register up this kernel
// measured faster than both narrower ones, since its end takes fewer
// dependent multiplies.
#include "checksum/kernels/crc32_fold128.hpp"

#if defined(FWSEALCODE_KERNELS_X86_256)

namespace fwsealcode::checksum::kernels {
namespace {

using namespace crc32_folding;

constexpr std::size_t kAccumulators = 8;
constexpr std::size_t kStride = kAccumulators * 64;
// From here on all eight accumulators, below it fewer (see above).
constexpr std::size_t kShortestEightWide = 2 * kStride;

#define FWSEALCODE_TARGET_VPCLMUL512 \
    __attribute__((target("vpclmulqdq,pclmul,avx512f,avx512vl,avx512bw,avx2,sse4.1")))
// The steps are inlined into the kernel by force: as calls of their own they
// kept the accumulators in memory between them.
#define FWSEALCODE_STEP_VPCLMUL512 FWSEALCODE_TARGET_VPCLMUL512 __attribute__((always_inline))

// The same distance in all four blocks of a register.
FWSEALCODE_TARGET_VPCLMUL512 inline __m512i constants512(FoldPair pair) {
    const auto low = static_cast<long long>(pair.low);
    const auto high = static_cast<long long>(pair.high);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

FWSEALCODE_TARGET_VPCLMUL512 inline __m512i load512(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}

// acc moved along by the distance of `k`, plus `next`: the XOR of the two
// products and the new input in one instruction (0x96 is a ^ b ^ c).
FWSEALCODE_TARGET_VPCLMUL512 inline __m512i foldInto(__m512i acc, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                     _mm512_clmulepi64_epi128(acc, k, 0x11), next, 0x96);
}

// Takes the input at a stride of `Live` registers, then moves each of the
// first `Live / 2` accumulators onto the one `Live / 2` registers after it
// and goes on with half as many, down to a single accumulator.
template <std::size_t Live>
FWSEALCODE_STEP_VPCLMUL512 inline void foldDown(__m512i (&acc)[kAccumulators],
                                                const std::uint8_t*& p, std::size_t& n) {
    constexpr FoldPair kStrideFold = foldBy(static_cast<int>(Live * 64 * 8));
    const __m512i k = constants512(kStrideFold);
    while (n >= Live * 64) {
        for (std::size_t i = 0; i < Live; ++i) {
            acc[i] = foldInto(acc[i], k, load512(p + 64 * i));
        }
        p += Live * 64;
        n -= Live * 64;
    }
    if constexpr (Live > 1) {
        constexpr std::size_t kHalf = Live / 2;
        constexpr FoldPair kHalfFold = foldBy(static_cast<int>(kHalf * 64 * 8));
        const __m512i kh = constants512(kHalfFold);
        for (std::size_t i = 0; i < kHalf; ++i) {
            acc[i] = foldInto(acc[i], kh, acc[i + kHalf]);
        }
        foldDown<kHalf>(acc, p, n);
    }
}

// Fills the first `Live` accumulators from the input, the register XORed onto
// the first four bytes, and folds down to one.
template <std::size_t Live>
FWSEALCODE_STEP_VPCLMUL512 inline __m512i foldFrom(std::uint32_t reg, const std::uint8_t*& p,
                                                   std::size_t& n) {
    __m512i acc[kAccumulators];
    for (std::size_t i = 0; i < Live; ++i) {
        acc[i] = load512(p + 64 * i);
    }
    acc[0] =
        _mm512_xor_si512(acc[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
    p += Live * 64;
    n -= Live * 64;
    foldDown<Live>(acc, p, n);
    return acc[0];
}

}  // namespace

FWSEALCODE_TARGET_VPCLMUL512 std::uint32_t crc32Vpclmul512(std::uint32_t reg,
                                                           std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    if (n < 64) {
        return crc32Clmul(reg, bytes);
    }
    const __m512i one = n >= kShortestEightWide ? foldFrom<kAccumulators>(reg, p, n)
                        : n >= 256              ? foldFrom<4>(reg, p, n)
                        : n >= 128              ? foldFrom<2>(reg, p, n)
                                                : foldFrom<1>(reg, p, n);
    // Blocks 0, 1 and 2 are 48, 32 and 16 bytes before block 3: one multiply
    // pair with a different distance in each block, and block 3's own
    // constants zero, then the four blocks XORed together.
    constexpr FoldPair by384 = foldBy(384);
    constexpr FoldPair by256 = foldBy(256);
    constexpr FoldPair by128 = foldBy(128);
    const __m512i k = _mm512_set_epi64(
        0, 0, static_cast<long long>(by128.high), static_cast<long long>(by128.low),
        static_cast<long long>(by256.high), static_cast<long long>(by256.low),
        static_cast<long long>(by384.high), static_cast<long long>(by384.low));
    const __m512i moved = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(one, k, 0x00),
                                                    _mm512_clmulepi64_epi128(one, k, 0x11),
                                                    _mm512_maskz_mov_epi64(0xC0, one), 0x96);
    // The two 256-bit halves, then the two 128-bit halves. (The zero-masked
    // extracts: GCC 12's plain ones and its 512-to-256 cast start from an
    // undefined register and trip its own uninitialised-value warning.)
    const __m256i halves = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, moved, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xF, moved, 1));
    const __m128i block =
        _mm_xor_si128(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    return finish128(block, p, n);
}

namespace {

// The same two 64-bit halves in all four lanes.
FWSEALCODE_TARGET_VPCLMUL512 inline __m512i inEveryLane(std::uint64_t high, std::uint64_t low) {
    const auto h = static_cast<long long>(high);
    const auto l = static_cast<long long>(low);
    return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// Piece `piece` (16 bytes) of four blocks of `blockSize` bytes from `from`,
// one block in each lane.
FWSEALCODE_TARGET_VPCLMUL512 inline __m512i pieceOfFour(const std::uint8_t* from,
                                                        std::size_t blockSize, std::size_t piece) {
    const std::uint8_t* p = from + 16 * piece;
    if (blockSize == 16) {
        return load512(p);
    }
    __m512i v = _mm512_castsi128_si512(load128(p));
    v = _mm512_inserti32x4(v, load128(p + blockSize), 1);
    v = _mm512_inserti32x4(v, load128(p + 2 * blockSize), 2);
    return _mm512_inserti32x4(v, load128(p + 3 * blockSize), 3);
}

}  // namespace

FWSEALCODE_TARGET_VPCLMUL512 void crc32Vpclmul512Blocks(const std::uint8_t* from,
                                                        std::size_t blockSize, std::size_t count,
                                                        std::uint32_t* words) {
    if (blockSize != 16 && blockSize != 32 && blockSize != 48) {
        crc32ClmulBlocks(from, blockSize, count, words);
        return;
    }
    // finish128's steps, in four lanes at once: each lane folds its block's
    // pieces into one and reduces it to 32 bits on its own.
    const std::size_t pieces = blockSize / 16;
    const __m512i start = _mm512_maskz_set1_epi32(0x1111, -1);
    const __m512i k128 = constants512(kFold128);
    const __m512i k64 = inEveryLane(0, kFold64);
    const __m512i barrett = inEveryLane(kBarrettQuotient, kBarrettPolynomial);
    const __m512i low32Mask = inEveryLane(0xFFFFFFFFU, 0xFFFFFFFFU);
    // Dword 1 of every lane: where each lane's register ends up.
    const __mmask16 registers = 0x2222;
    std::size_t done = 0;
    for (; done + 4 <= count; done += 4) {
        __m512i acc = _mm512_xor_si512(pieceOfFour(from, blockSize, 0), start);
        for (std::size_t piece = 1; piece < pieces; ++piece) {
            acc = foldInto(acc, k128, pieceOfFour(from, blockSize, piece));
        }
        __m512i x = _mm512_xor_si512(_mm512_bsrli_epi128(acc, 8),
                                     _mm512_clmulepi64_epi128(acc, k128, 0x10));
        x = _mm512_xor_si512(_mm512_bsrli_epi128(x, 4),
                             _mm512_clmulepi64_epi128(_mm512_and_si512(x, low32Mask), k64, 0x00));
        __m512i q = _mm512_clmulepi64_epi128(_mm512_and_si512(x, low32Mask), barrett, 0x10);
        q = _mm512_clmulepi64_epi128(_mm512_and_si512(q, low32Mask), barrett, 0x00);
        // The four registers, final XOR applied, to the first four dwords.
        const __m512i four = _mm512_maskz_compress_epi32(
            registers, _mm512_xor_si512(_mm512_xor_si512(x, q), _mm512_set1_epi32(-1)));
        _mm512_mask_storeu_epi32(words + done, 0x000F, four);
        from += 4 * blockSize;
    }
    crc32ClmulBlocks(from, blockSize, count - done, words + done);
}

}  // namespace fwsealcode::checksum::kernels

#endif
