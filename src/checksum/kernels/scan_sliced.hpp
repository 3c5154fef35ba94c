// SPDX-License-Identifier: MIT
// The scan in byte slices: 32 chains side by side, one per stretch of the
// run, each a lane of byte-wide 256-bit vectors. Compiled twice: for AVX2,
// and for AVX-512 VL and BW, where the same code gets 32 vector registers
// (no spills of the tables and the state) and three-input logic.
//
// The including file defines FWSEALCODE_SCAN_TARGET (the instruction sets,
// as a target attribute takes them) and FWSEALCODE_SCAN_NAME (the kernel's
// name), and includes this once, inside FWSEALCODE_KERNELS_X86_256.
//
// The chains' state is held in byte slices: n0..n3 hold byte k of each
// chain's CRC-32 register, inverted (so the CRC-32 itself, final XOR
// included), s0..s3 byte k of each chain's sum. The bytes are transposed in
// tiles of 16 offsets, so that one vector holds the byte at the same offset
// of every stretch. A word at an offset is then the four vectors from it on,
// and each comparison is four byte-wise XORs ORed together, zero where the
// word matches; the four comparisons, taken together, cost one test per
// offset for all 32 chains.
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

constexpr std::size_t kLanes = 32;
constexpr std::size_t kTile = 16;
// Below this many offsets the 31 starting states and the transposition do
// not pay for themselves.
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
    __m256i n0, n1, n2, n3;  // the CRC-32, inverted register
    __m256i s0, s1, s2, s3;  // the sum
};

struct Tables {
    __m256i low0, low1, low2, low3;
    __m256i high0, high1, high2, high3;
    __m256i nibble;
    __m256i one;
};

FWSEALCODE_INLINE_SCAN __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
FWSEALCODE_INLINE_SCAN void store(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Zero in the lanes where the two bytes a, b equal y, z.
FWSEALCODE_INLINE_SCAN __m256i differs(__m256i a, __m256i b, __m256i y, __m256i z) {
    return _mm256_or_si256(_mm256_xor_si256(a, y), _mm256_xor_si256(b, z));
}

// Zero in the lanes where the word a, b, c, d (its bytes in order) equals
// the value x, y, z, w (its bytes from the lowest).
FWSEALCODE_INLINE_SCAN __m256i differs(__m256i a, __m256i b, __m256i c, __m256i d, __m256i x,
                                       __m256i y, __m256i z, __m256i w) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(a, x), _mm256_xor_si256(b, y)),
                           _mm256_or_si256(_mm256_xor_si256(c, z), _mm256_xor_si256(d, w)));
}

// The lanes whose word at `v` (v[0..3] its bytes in order) matches either
// checksum either way round: one bit per chain.
FWSEALCODE_INLINE_SCAN unsigned matches(const std::uint8_t* v, const Slices& x) {
    const __m256i a = load(v);
    const __m256i b = load(v + 32);
    const __m256i c = load(v + 64);
    const __m256i d = load(v + 96);
    const __m256i crcLittle = differs(a, b, c, d, x.n0, x.n1, x.n2, x.n3);
    const __m256i crcBig = differs(a, b, c, d, x.n3, x.n2, x.n1, x.n0);
    const __m256i sumLittle = differs(a, b, c, d, x.s0, x.s1, x.s2, x.s3);
    const __m256i sumBig = differs(a, b, c, d, x.s3, x.s2, x.s1, x.s0);
    const __m256i least =
        _mm256_min_epu8(_mm256_min_epu8(crcLittle, crcBig), _mm256_min_epu8(sumLittle, sumBig));
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())));
}

// Zero in the lanes where the first two bytes of the word at `v` match
// either checksum either way round: all that a word which matches whole
// needs, and for random bytes true at one offset of 16384 in a lane, so
// that the whole test runs only for a few tiles.
FWSEALCODE_INLINE_SCAN __m256i mayMatch(const std::uint8_t* v, const Slices& x) {
    const __m256i a = load(v);
    const __m256i b = load(v + 32);
    return _mm256_min_epu8(_mm256_min_epu8(differs(a, b, x.n0, x.n1), differs(a, b, x.n3, x.n2)),
                           _mm256_min_epu8(differs(a, b, x.s0, x.s1), differs(a, b, x.s3, x.s2)));
}

// Takes every chain's checksums through its byte in `a`.
FWSEALCODE_INLINE_SCAN void absorb(__m256i a, Slices& x, const Tables& t) {
    const __m256i index = _mm256_xor_si256(x.n0, a);
    const __m256i lo = _mm256_and_si256(index, t.nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(index, 4), t.nibble);
    x.n0 = _mm256_xor_si256(
        x.n1, _mm256_xor_si256(_mm256_shuffle_epi8(t.low0, lo), _mm256_shuffle_epi8(t.high0, hi)));
    x.n1 = _mm256_xor_si256(
        x.n2, _mm256_xor_si256(_mm256_shuffle_epi8(t.low1, lo), _mm256_shuffle_epi8(t.high1, hi)));
    x.n2 = _mm256_xor_si256(
        x.n3, _mm256_xor_si256(_mm256_shuffle_epi8(t.low2, lo), _mm256_shuffle_epi8(t.high2, hi)));
    x.n3 = _mm256_xor_si256(_mm256_shuffle_epi8(t.low3, lo), _mm256_shuffle_epi8(t.high3, hi));
    // The low byte carries where it wrapped below the byte added; a higher
    // one where a carry came in and it wrapped to zero.
    x.s0 = _mm256_add_epi8(x.s0, a);
    __m256i carry = _mm256_min_epu8(_mm256_subs_epu8(a, x.s0), t.one);
    x.s1 = _mm256_add_epi8(x.s1, carry);
    carry = _mm256_and_si256(carry, _mm256_cmpeq_epi8(x.s1, _mm256_setzero_si256()));
    x.s2 = _mm256_add_epi8(x.s2, carry);
    carry = _mm256_and_si256(carry, _mm256_cmpeq_epi8(x.s2, _mm256_setzero_si256()));
    x.s3 = _mm256_add_epi8(x.s3, carry);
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
    __m256i a[16];
    for (std::size_t r = 0; r < 16; ++r) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + r * stretch));
        const __m128i high =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (r + 16) * stretch));
        a[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    __m256i b[16];
    for (std::size_t k = 0; k < 8; ++k) {
        b[k] = _mm256_unpacklo_epi8(a[2 * k], a[2 * k + 1]);
        b[k + 8] = _mm256_unpackhi_epi8(a[2 * k], a[2 * k + 1]);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        a[k] = _mm256_unpacklo_epi16(b[2 * k], b[2 * k + 1]);
        a[k + 8] = _mm256_unpackhi_epi16(b[2 * k], b[2 * k + 1]);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        b[k] = _mm256_unpacklo_epi32(a[2 * k], a[2 * k + 1]);
        b[k + 8] = _mm256_unpackhi_epi32(a[2 * k], a[2 * k + 1]);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        a[k] = _mm256_unpacklo_epi64(b[2 * k], b[2 * k + 1]);
        a[k + 8] = _mm256_unpackhi_epi64(b[2 * k], b[2 * k + 1]);
    }
    for (std::size_t c = 0; c < 16; ++c) {
        store(columns + 32 * c, a[kBitReversed[c]]);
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
        __m256i least = _mm256_set1_epi8(-1);
        for (std::size_t offset = first; offset < end; ++offset) {
            const std::uint8_t* v = columns + kLanes * (offset + kKept - from);
            least = _mm256_min_epu8(least, mayMatch(v, x));
            absorb(load(v), x, t);
        }
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) == 0) {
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
// leaves fewer than 64 offsets of each stretch to the rest of the run, which
// the same kernel scans.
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
        if (most <= kMostPerSet) {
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
    const Tables t{load(kNibbles.low[0].data()),  load(kNibbles.low[1].data()),
                   load(kNibbles.low[2].data()),  load(kNibbles.low[3].data()),
                   load(kNibbles.high[0].data()), load(kNibbles.high[1].data()),
                   load(kNibbles.high[2].data()), load(kNibbles.high[3].data()),
                   _mm256_set1_epi8(0x0F),        _mm256_set1_epi8(1)};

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
#undef FWSEALCODE_INLINE_SCAN
