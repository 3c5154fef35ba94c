// SPDX-License-Identifier: MIT
// The scan in byte slices: 32 chains side by side (16 on 128-bit vectors),
// one per stretch of the run, each a byte lane of the vectors. Compiled
// three times: for SSSE3 on 128-bit vectors; for AVX2 on 256-bit ones; and
// the same for AVX-512 VL and BW, where the code gets 32 vector registers
// (no spills of the tables and the state) and three-input logic.
//
// The including file defines FWSEALCODE_SCAN_TARGET (the instruction sets,
// as a target attribute takes them), FWSEALCODE_SCAN_WIDTH (128 or 256) and
// FWSEALCODE_SCAN_NAME (the kernel's name), and includes this once.
//
// The chains' state is held in byte slices: n0..n3 hold byte k of each
// chain's CRC-32 register, inverted (so the CRC-32 itself, final XOR
// included), s0..s3 byte k of each chain's sum. The bytes are transposed in
// tiles of 16 offsets, so that one vector holds the byte at the same offset
// of every stretch. A word at an offset is then the four vectors from it on,
// and each comparison is four byte-wise XORs ORed together, zero where the
// word matches; the four comparisons, taken together, cost one test per
// offset for all the chains.
//
// A CRC-32 step without a 256-entry table: the step's table is linear over
// the byte (T[x] = T[x & 0x0F] ^ T[x & 0xF0]), so each byte slice of it is
// two 16-entry tables of nibbles, one PSHUFB each. The sum adds byte-wise
// and carries from slice to slice.
//
// No include guard: each kernel includes it once.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "checksum/kernels/crc32_tables.hpp"

namespace fwsealcode::checksum::kernels {
namespace {

#define FWSEALCODE_TARGET_SCAN __attribute__((target(FWSEALCODE_SCAN_TARGET)))
#define FWSEALCODE_INLINE_SCAN __attribute__((target(FWSEALCODE_SCAN_TARGET), always_inline)) inline

constexpr std::size_t kTile = 16;

#if FWSEALCODE_SCAN_WIDTH == 256
// 32 lanes: each 128-bit half of a vector holds 16 stretches.
using Vec = __m256i;
constexpr std::size_t kLanes = 32;
FWSEALCODE_INLINE_SCAN Vec load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
}
FWSEALCODE_INLINE_SCAN void store(std::uint8_t* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v);
}
// 16 bytes of the stretch at `p` in the low half, of the one 16 stretches on
// in the high half.
FWSEALCODE_INLINE_SCAN Vec row(const std::uint8_t* p, std::size_t stretch) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * stretch));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}
FWSEALCODE_INLINE_SCAN Vec vXor(Vec a, Vec b) {
    return _mm256_xor_si256(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vOr(Vec a, Vec b) {
    return _mm256_or_si256(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vAnd(Vec a, Vec b) {
    return _mm256_and_si256(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vAdd8(Vec a, Vec b) {
    return _mm256_add_epi8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vSubSat8(Vec a, Vec b) {
    return _mm256_subs_epu8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vMin8(Vec a, Vec b) {
    return _mm256_min_epu8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vEqual8(Vec a, Vec b) {
    return _mm256_cmpeq_epi8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vShuffle8(Vec t, Vec i) {
    return _mm256_shuffle_epi8(t, i);
}
FWSEALCODE_INLINE_SCAN Vec vShift4(Vec a) {
    return _mm256_srli_epi16(a, 4);
}
FWSEALCODE_INLINE_SCAN int vMask8(Vec a) {
    return _mm256_movemask_epi8(a);
}
FWSEALCODE_INLINE_SCAN Vec vSet8(char c) {
    return _mm256_set1_epi8(c);
}
FWSEALCODE_INLINE_SCAN Vec vZero() {
    return _mm256_setzero_si256();
}
FWSEALCODE_INLINE_SCAN Vec vLow8(Vec a, Vec b) {
    return _mm256_unpacklo_epi8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vHigh8(Vec a, Vec b) {
    return _mm256_unpackhi_epi8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vLow16(Vec a, Vec b) {
    return _mm256_unpacklo_epi16(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vHigh16(Vec a, Vec b) {
    return _mm256_unpackhi_epi16(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vLow32(Vec a, Vec b) {
    return _mm256_unpacklo_epi32(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vHigh32(Vec a, Vec b) {
    return _mm256_unpackhi_epi32(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vLow64(Vec a, Vec b) {
    return _mm256_unpacklo_epi64(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vHigh64(Vec a, Vec b) {
    return _mm256_unpackhi_epi64(a, b);
}
#else
// 16 lanes, one stretch to a byte of a 128-bit vector.
using Vec = __m128i;
constexpr std::size_t kLanes = 16;
FWSEALCODE_INLINE_SCAN Vec load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const Vec*>(p));
}
FWSEALCODE_INLINE_SCAN void store(std::uint8_t* p, Vec v) {
    _mm_storeu_si128(reinterpret_cast<Vec*>(p), v);
}
FWSEALCODE_INLINE_SCAN Vec row(const std::uint8_t* p, std::size_t /*stretch*/) {
    return load(p);
}
FWSEALCODE_INLINE_SCAN Vec vXor(Vec a, Vec b) {
    return _mm_xor_si128(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vOr(Vec a, Vec b) {
    return _mm_or_si128(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vAnd(Vec a, Vec b) {
    return _mm_and_si128(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vAdd8(Vec a, Vec b) {
    return _mm_add_epi8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vSubSat8(Vec a, Vec b) {
    return _mm_subs_epu8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vMin8(Vec a, Vec b) {
    return _mm_min_epu8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vEqual8(Vec a, Vec b) {
    return _mm_cmpeq_epi8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vShuffle8(Vec t, Vec i) {
    return _mm_shuffle_epi8(t, i);
}
FWSEALCODE_INLINE_SCAN Vec vShift4(Vec a) {
    return _mm_srli_epi16(a, 4);
}
FWSEALCODE_INLINE_SCAN int vMask8(Vec a) {
    return _mm_movemask_epi8(a);
}
FWSEALCODE_INLINE_SCAN Vec vSet8(char c) {
    return _mm_set1_epi8(c);
}
FWSEALCODE_INLINE_SCAN Vec vZero() {
    return _mm_setzero_si128();
}
FWSEALCODE_INLINE_SCAN Vec vLow8(Vec a, Vec b) {
    return _mm_unpacklo_epi8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vHigh8(Vec a, Vec b) {
    return _mm_unpackhi_epi8(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vLow16(Vec a, Vec b) {
    return _mm_unpacklo_epi16(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vHigh16(Vec a, Vec b) {
    return _mm_unpackhi_epi16(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vLow32(Vec a, Vec b) {
    return _mm_unpacklo_epi32(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vHigh32(Vec a, Vec b) {
    return _mm_unpackhi_epi32(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vLow64(Vec a, Vec b) {
    return _mm_unpacklo_epi64(a, b);
}
FWSEALCODE_INLINE_SCAN Vec vHigh64(Vec a, Vec b) {
    return _mm_unpackhi_epi64(a, b);
}
#endif

// Below this many offsets the stretches' starting states and the
// transposition do not pay for themselves.
constexpr std::size_t kLanesFrom = kLanes * 32;

// A 16-entry table, the same in both 128-bit halves (PSHUFB looks up within
// each half).
using Nibbles = std::array<std::uint8_t, 32>;

// low[k][x] is byte k of the CRC step's table at nibble x, high[k][x] at
// nibble x << 4. The register is kept inverted: the index nibbles come out
// inverted (x ^ 15), and the top byte, which no register byte feeds, is
// inverted in its low table.
struct NibbleTables {
    std::array<Nibbles, 4> low;
    std::array<Nibbles, 4> high;
};

constexpr NibbleTables makeNibbleTables() {
    NibbleTables t{};
    for (std::uint32_t x = 0; x < 16; ++x) {
        const std::uint32_t low = kCrcTables[0][x ^ 15U];
        const std::uint32_t high = kCrcTables[0][(x ^ 15U) << 4];
        for (std::size_t k = 0; k < 4; ++k) {
            auto lowByte = static_cast<std::uint8_t>(low >> (8 * k));
            if (k == 3) {
                lowByte = static_cast<std::uint8_t>(~lowByte);
            }
            const auto highByte = static_cast<std::uint8_t>(high >> (8 * k));
            t.low[k][x] = t.low[k][x + 16] = lowByte;
            t.high[k][x] = t.high[k][x + 16] = highByte;
        }
    }
    return t;
}

constexpr NibbleTables kNibbles = makeNibbleTables();

// Where the transposition leaves byte c of each row: in vector bitReversed[c]
// (each of its four unpack stages moves one bit of the column number into
// the vector number, lowest first).
constexpr std::array<std::size_t, 16> kBitReversed = {0, 8, 4, 12, 2, 10, 6, 14,
                                                      1, 9, 5, 13, 3, 11, 7, 15};

// The chains' state, in byte slices.
struct Slices {
    Vec n0, n1, n2, n3;  // the CRC-32, inverted register
    Vec s0, s1, s2, s3;  // the sum
};

struct Tables {
    Vec low0, low1, low2, low3;
    Vec high0, high1, high2, high3;
    Vec nibble;
    Vec one;
};

// Zero in the lanes where the two bytes a, b equal y, z.
FWSEALCODE_INLINE_SCAN Vec differs(Vec a, Vec b, Vec y, Vec z) {
    return vOr(vXor(a, y), vXor(b, z));
}

// Zero in the lanes where the word a, b, c, d (its bytes in order) equals
// the value x, y, z, w (its bytes from the lowest).
FWSEALCODE_INLINE_SCAN Vec differs(Vec a, Vec b, Vec c, Vec d, Vec x, Vec y, Vec z, Vec w) {
    return vOr(vOr(vXor(a, x), vXor(b, y)), vOr(vXor(c, z), vXor(d, w)));
}

// The lanes whose word at `v` (v[0..3] its bytes in order) matches either
// checksum either way round: one bit per chain.
FWSEALCODE_INLINE_SCAN unsigned matches(const std::uint8_t* v, const Slices& x) {
    const Vec a = load(v);
    const Vec b = load(v + kLanes);
    const Vec c = load(v + 2 * kLanes);
    const Vec d = load(v + 3 * kLanes);
    const Vec crcLittle = differs(a, b, c, d, x.n0, x.n1, x.n2, x.n3);
    const Vec crcBig = differs(a, b, c, d, x.n3, x.n2, x.n1, x.n0);
    const Vec sumLittle = differs(a, b, c, d, x.s0, x.s1, x.s2, x.s3);
    const Vec sumBig = differs(a, b, c, d, x.s3, x.s2, x.s1, x.s0);
    const Vec least = vMin8(vMin8(crcLittle, crcBig), vMin8(sumLittle, sumBig));
    return static_cast<unsigned>(vMask8(vEqual8(least, vZero())));
}

// Zero in the lanes where the first two bytes of the word at `v` match
// either checksum either way round: all that a word which matches whole
// needs, and for random bytes true at one offset of 16384 in a lane, so
// that the whole test runs only for a few tiles.
FWSEALCODE_INLINE_SCAN Vec mayMatch(const std::uint8_t* v, const Slices& x) {
    const Vec a = load(v);
    const Vec b = load(v + kLanes);
    return vMin8(vMin8(differs(a, b, x.n0, x.n1), differs(a, b, x.n3, x.n2)),
                 vMin8(differs(a, b, x.s0, x.s1), differs(a, b, x.s3, x.s2)));
}

// Takes every chain's checksums through its byte in `a`.
FWSEALCODE_INLINE_SCAN void absorb(Vec a, Slices& x, const Tables& t) {
    const Vec index = vXor(x.n0, a);
    const Vec lo = vAnd(index, t.nibble);
    const Vec hi = vAnd(vShift4(index), t.nibble);
    x.n0 = vXor(x.n1, vXor(vShuffle8(t.low0, lo), vShuffle8(t.high0, hi)));
    x.n1 = vXor(x.n2, vXor(vShuffle8(t.low1, lo), vShuffle8(t.high1, hi)));
    x.n2 = vXor(x.n3, vXor(vShuffle8(t.low2, lo), vShuffle8(t.high2, hi)));
    x.n3 = vXor(vShuffle8(t.low3, lo), vShuffle8(t.high3, hi));
    // The low byte carries where it wrapped below the byte added; a higher
    // one where a carry came in and it wrapped to zero.
    x.s0 = vAdd8(x.s0, a);
    Vec carry = vMin8(vSubSat8(a, x.s0), t.one);
    x.s1 = vAdd8(x.s1, carry);
    carry = vAnd(carry, vEqual8(x.s1, vZero()));
    x.s2 = vAdd8(x.s2, carry);
    carry = vAnd(carry, vEqual8(x.s2, vZero()));
    x.s3 = vAdd8(x.s3, carry);
}

// The slices as bytes: [0..3] the CRC-32's, [4..7] the sum's.
using SliceBytes = std::array<std::array<std::uint8_t, kLanes>, 8>;

FWSEALCODE_TARGET_SCAN void storeSlices(const Slices& x, SliceBytes& out) {
    store(out[0].data(), x.n0);
    store(out[1].data(), x.n1);
    store(out[2].data(), x.n2);
    store(out[3].data(), x.n3);
    store(out[4].data(), x.s0);
    store(out[5].data(), x.s1);
    store(out[6].data(), x.s2);
    store(out[7].data(), x.s3);
}

std::uint32_t joined(const SliceBytes& slices, std::size_t first, std::size_t lane) {
    return static_cast<std::uint32_t>(slices[first][lane]) |
           static_cast<std::uint32_t>(slices[first + 1][lane]) << 8 |
           static_cast<std::uint32_t>(slices[first + 2][lane]) << 16 |
           static_cast<std::uint32_t>(slices[first + 3][lane]) << 24;
}

// The hits of one offset of the stretches, one per bit of `lanes`.
[[gnu::cold]] [[gnu::noinline]] void record(const std::uint8_t* bytes, std::size_t stretch,
                                            std::size_t offset, unsigned lanes,
                                            const SliceBytes& slices, std::vector<ScanHit>& hits) {
    for (; lanes != 0; lanes &= lanes - 1) {
        const auto lane = static_cast<std::size_t>(std::countr_zero(lanes));
        const std::size_t index = lane * stretch + offset;
        hits.push_back(ScanHit{index, littleEndian32(bytes + index), joined(slices, 4, lane),
                               joined(slices, 0, lane)});
    }
}

// Byte c of the 16 at `from + c` in each stretch, for c in 0..15, as
// vector c of `columns` (32 bytes apart).
FWSEALCODE_INLINE_SCAN void transpose(const std::uint8_t* from, std::size_t stretch,
                                      std::uint8_t* columns) {
    Vec a[16];
    for (std::size_t r = 0; r < 16; ++r) {
        a[r] = row(from + r * stretch, stretch);
    }
    Vec b[16];
    for (std::size_t k = 0; k < 8; ++k) {
        b[k] = vLow8(a[2 * k], a[2 * k + 1]);
        b[k + 8] = vHigh8(a[2 * k], a[2 * k + 1]);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        a[k] = vLow16(b[2 * k], b[2 * k + 1]);
        a[k + 8] = vHigh16(b[2 * k], b[2 * k + 1]);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        b[k] = vLow32(a[2 * k], a[2 * k + 1]);
        b[k + 8] = vHigh32(a[2 * k], a[2 * k + 1]);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        a[k] = vLow64(b[2 * k], b[2 * k + 1]);
        a[k + 8] = vHigh64(b[2 * k], b[2 * k + 1]);
    }
    for (std::size_t c = 0; c < 16; ++c) {
        store(columns + kLanes * c, a[kBitReversed[c]]);
    }
}

// columns[i] holds the bytes at offset from - kKept + i of every stretch, the
// first three kept from the tile before: an offset's word reaches three
// bytes into the next tile.
constexpr std::size_t kKept = 3;

struct Steps {
    const Tables& t;
    const std::uint8_t* bytes;
    std::size_t stretch;
    SliceBytes& slices;
    std::vector<ScanHit>& hits;

    // Offsets first .. end - 1 of the stretches: first with the quick
    // test, and where that passes anywhere once more from the same state,
    // with the whole one.
    FWSEALCODE_INLINE_SCAN void steps(const std::uint8_t* columns, std::size_t from,
                                      std::size_t first, std::size_t end, Slices& x) {
        const Slices before = x;
        Vec least = vSet8(-1);
        for (std::size_t offset = first; offset < end; ++offset) {
            const std::uint8_t* v = columns + kLanes * (offset + kKept - from);
            least = vMin8(least, mayMatch(v, x));
            absorb(load(v), x, t);
        }
        if (vMask8(vEqual8(least, vZero())) == 0) {
            return;
        }
        x = before;
        for (std::size_t offset = first; offset < end; ++offset) {
            const std::uint8_t* v = columns + kLanes * (offset + kKept - from);
            const unsigned lanes = matches(v, x);
            if (lanes != 0) {
                storeSlices(x, slices);
                record(bytes, stretch, offset, lanes, slices, hits);
            }
            absorb(load(v), x, t);
        }
    }
};

// The stretches' length: count / 32, or a little less where that would put
// the 32 places the tiles are read from into a few sets of the level-1 cache
// (64 sets of 64-byte lines, at most 8 or 12 ways): a length near a multiple
// of 4096, as pieces of a power of two give, would have the reads of every
// tile evict each other. Two stretches to a set at most; the shortened cut
// leaves fewer than 128 offsets of each stretch to the rest of the run, which
// the same kernel scans. A rest too short for the lanes (under kLanesFrom
// offsets) would go to the portable scan, many times slower, so the rest is
// either a few offsets or enough for the lanes.
std::size_t stretchFor(std::size_t count) {
    constexpr std::size_t kSets = 64;
    constexpr std::size_t kLine = 64;
    constexpr unsigned kMostPerSet = 2;
    const std::size_t even = count / kLanes;
    for (std::size_t stretch = even; stretch + 2 * kLine > even && stretch >= 2 * kTile;
         --stretch) {
        std::array<unsigned, kSets> perSet{};
        unsigned most = 0;
        for (std::size_t j = 0; j < kLanes && most <= kMostPerSet; ++j) {
            most = std::max(most, ++perSet[(j * stretch / kLine) % kSets]);
        }
        const std::size_t rest = count - kLanes * stretch;
        if (most <= kMostPerSet && (rest < 2 * kLanes || rest >= kLanesFrom)) {
            return stretch;
        }
    }
    return even;
}

}  // namespace

FWSEALCODE_TARGET_SCAN ScanState FWSEALCODE_SCAN_NAME(const std::uint8_t* bytes, std::size_t count,
                                                      ScanState start, CrcFunction crc,
                                                      SumFunction sum, std::vector<ScanHit>& hits) {
    if (count < kLanesFrom) {
        return scanPortable(bytes, count, start, crc, sum, hits);
    }
    const std::size_t stretch = stretchFor(count);
    // Each chain starts from the checksums of the stretches before it.
    SliceBytes slices{};
    {
        ScanState at = start;
        for (std::size_t j = 0; j < kLanes; ++j) {
            if (j > 0) {
                const std::span<const std::uint8_t> before(bytes + (j - 1) * stretch, stretch);
                at = ScanState{sum(at.sum, before), crc(at.reg, before)};
            }
            for (std::size_t k = 0; k < 4; ++k) {
                slices[k][j] = static_cast<std::uint8_t>(~at.reg >> (8 * k));
                slices[4 + k][j] = static_cast<std::uint8_t>(at.sum >> (8 * k));
            }
        }
    }
    Slices x{load(slices[0].data()), load(slices[1].data()), load(slices[2].data()),
             load(slices[3].data()), load(slices[4].data()), load(slices[5].data()),
             load(slices[6].data()), load(slices[7].data())};
    const Tables t{load(kNibbles.low[0].data()),
                   load(kNibbles.low[1].data()),
                   load(kNibbles.low[2].data()),
                   load(kNibbles.low[3].data()),
                   load(kNibbles.high[0].data()),
                   load(kNibbles.high[1].data()),
                   load(kNibbles.high[2].data()),
                   load(kNibbles.high[3].data()),
                   vSet8(0x0F),
                   vSet8(1)};

    std::array<std::uint8_t, kLanes*(kKept + kTile + kKept)> columns{};
    Steps run{t, bytes, stretch, slices, hits};
    const std::size_t tiles = stretch / kTile;
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        const std::size_t from = tile * kTile;
        transpose(bytes + from, stretch, columns.data() + kLanes * kKept);
        run.steps(columns.data(), from, from == 0 ? 0 : from - kKept, from + kTile - kKept, x);
        // Whole vectors, so that the loads of the next tile take them
        // straight from these stores.
        for (std::size_t c = 0; c < kKept; ++c) {
            store(columns.data() + kLanes * c, load(columns.data() + kLanes * (kTile + c)));
        }
    }
    // The offsets left: the last three of the last tile, and the stretch's
    // rest, whose bytes (and the three after it, the next stretch's first,
    // or for the last stretch the bytes past the stretches) are gathered
    // one by one.
    const std::size_t done = tiles * kTile;
    for (std::size_t c = done; c < stretch + kKept; ++c) {
        std::uint8_t* column = columns.data() + kLanes * (kKept + c - done);
        for (std::size_t j = 0; j < kLanes; ++j) {
            column[j] = bytes[j * stretch + c];
        }
    }
    run.steps(columns.data(), done, done - kKept, stretch, x);

    storeSlices(x, slices);
    const ScanState last{joined(slices, 4, kLanes - 1), ~joined(slices, 0, kLanes - 1)};
    // What the cut left over: up to a few thousand offsets, a run of their
    // own.
    const std::size_t covered = kLanes * stretch;
    const std::size_t before = hits.size();
    const ScanState end =
        FWSEALCODE_SCAN_NAME(bytes + covered, count - covered, last, crc, sum, hits);
    for (std::size_t h = before; h < hits.size(); ++h) {
        hits[h].index += covered;
    }
    return end;
}

}  // namespace fwsealcode::checksum::kernels

#undef FWSEALCODE_TARGET_SCAN
#undef FWSEALCODE_SCAN_TARGET
#undef FWSEALCODE_SCAN_WIDTH
#undef FWSEALCODE_SCAN_NAME
#undef FWSEALCODE_INLINE_SCAN
