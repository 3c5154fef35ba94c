// SPDX-License-Identifier: MIT
// The device-side checker of upgrade files (verifier/fwseal_verify.h) on any
// bytes, under any parameters, fed in any pieces.
//
// The input:
//   byte 0     bit 0: crc32 (else sum32); bit 1: big-endian; bit 2: seal the
//              data here first (it is then the image, and a valid file is
//              checked, perhaps damaged); bit 3: the project's CRC kernel
//              through the hook instead of the built-in CRC; bits 4-7: how
//              the stated file length differs from the data's length
//   byte 1     how the block size is made (low 2 bits), with bytes 2 and 3
//   bytes 4-5  the damage done to a sealed file
//   bytes 6-9  the sizes of the pieces, used in turn (0: an empty feed)
//   the rest   the data
// Checked for every input: the checker's stops, its outcome, the failure's
// details, the verified bytes and blocks and the trailing word are those of
// a one-shot reading written here from the layout (what must be in the file
// at each place), and the length functions agree with a search over image
// lengths. Built twice: with the CRC table and 64-bit lengths, and bit by bit
// with 32-bit lengths (verifier_bitwise_fuzz).
#include "fwseal_verify.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "check.hpp"
#include "checksum/kernels/kernels.hpp"

namespace {

using fwsealcode::fuzz::require;
using Wide = unsigned __int128;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t projectKernel(std::uint32_t reg, const std::uint8_t* bytes, std::size_t count) {
    return fwsealcode::checksum::kernels::selectedCrcKernel().run(reg, {bytes, count});
}

// --- the reference: checksums and the layout, worked out one way only --------

std::uint32_t referenceChecksum(bool crc, std::span<const std::uint8_t> bytes) {
    std::uint32_t value = crc ? 0xFFFFFFFFU : 0U;
    for (const std::uint8_t b : bytes) {
        if (crc) {
            value ^= b;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 1U) != 0 ? (value >> 1) ^ 0xEDB88320U : value >> 1;
            }
        } else {
            value += b;
        }
    }
    return crc ? ~value : value;
}

std::uint32_t readWord(std::span<const std::uint8_t> four, bool big) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(four[i]) << (big ? 8 * (3 - i) : 8 * i);
    }
    return value;
}

void appendWord(Bytes& out, std::uint32_t value, bool big) {
    for (std::size_t i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (big ? 8 * (3 - i) : 8 * i)));
    }
}

// The upgrade file's length for an image of n bytes, without overflow.
Wide fileLengthOf(Wide n, std::uint32_t block) {
    const Wide blocks = (block == 0 || n == 0) ? 0 : (n + block - 1) / block;
    return n + 4 * blocks + 4;
}

// The image length whose file has `length` bytes: the file length grows
// with every image byte, so a search over image lengths finds it or shows
// that there is none.
std::optional<Wide> imageLengthFor(Wide length, std::uint32_t block) {
    Wide low = 0;
    Wide high = length;
    while (low < high) {
        const Wide mid = low + (high - low) / 2;
        if (fileLengthOf(mid, block) < length) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (fileLengthOf(low, block) == length) {
        return low;
    }
    return std::nullopt;
}

Bytes seal(std::span<const std::uint8_t> image, bool crc, bool big, std::uint32_t block) {
    Bytes out;
    if (block == 0) {
        out.assign(image.begin(), image.end());
    } else {
        for (std::size_t start = 0; start < image.size(); start += block) {
            const std::size_t length = std::min<std::size_t>(block, image.size() - start);
            const auto piece = image.subspan(start, length);
            out.insert(out.end(), piece.begin(), piece.end());
            appendWord(out, referenceChecksum(crc, piece), big);
        }
    }
    appendWord(out, referenceChecksum(crc, image), big);
    return out;
}

struct Expected {
    fwsv_status outcome = FWSV_OK;
    Wide imageLength = 0;
    Wide block = 0;
    Wide imageOffset = 0;
    Wide fileOffset = 0;
    std::uint32_t found = 0;
    std::uint32_t computed = 0;
    Wide received = 0;
    Wide verified = 0;
    Wide blocks = 0;
    // The file position right after each block word that matched.
    std::vector<Wide> stops;
    std::optional<std::size_t> trailingAt;  // where the trailing word lies, once it came whole
};

// What reading `data` at once must give when the receiver was told `stated`.
Expected referenceRead(std::span<const std::uint8_t> data, bool crc, bool big, std::uint32_t block,
                       Wide stated) {
    Expected e;
    if (block > FWSV_BLOCK_MAX) {
        e.outcome = FWSV_ERR_PARAM;
        return e;
    }
    const std::optional<Wide> n = imageLengthFor(stated, block);
    if (!n) {
        e.outcome = FWSV_ERR_LENGTH;
        return e;
    }
    e.imageLength = *n;
    const Wide size = data.size();
    const auto shortOf = [&] {
        e.outcome = FWSV_ERR_SHORT;
        e.received = size;
    };
    Wide pos = 0;
    if (block != 0) {
        for (Wide start = 0; start < *n; start += block) {
            const Wide length = std::min<Wide>(block, *n - start);
            if (size < pos + length + 4) {
                shortOf();
                return e;
            }
            const auto piece =
                data.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(length));
            const std::uint32_t found =
                readWord(data.subspan(static_cast<std::size_t>(pos + length), 4), big);
            const std::uint32_t computed = referenceChecksum(crc, piece);
            if (found != computed) {
                e.outcome = FWSV_ERR_BLOCK;
                e.block = e.blocks;
                e.imageOffset = start;
                e.fileOffset = pos + length;
                e.found = found;
                e.computed = computed;
                return e;
            }
            pos += length + 4;
            e.verified = start + length;
            e.blocks += 1;
            e.stops.push_back(pos);
        }
    } else {
        pos = *n;
    }
    if (size < pos + 4) {
        shortOf();
        return e;
    }
    // The image again, read from its places in the file.
    Bytes image;
    Wide at = 0;
    for (Wide start = 0; start < *n;) {
        const Wide length = block == 0 ? *n : std::min<Wide>(block, *n - start);
        const auto piece =
            data.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
        image.insert(image.end(), piece.begin(), piece.end());
        start += length;
        at += length + (block == 0 ? 0 : 4);
    }
    const std::uint32_t found = readWord(data.subspan(static_cast<std::size_t>(pos), 4), big);
    const std::uint32_t computed = referenceChecksum(crc, image);
    e.trailingAt = static_cast<std::size_t>(pos);
    if (found != computed) {
        e.outcome = FWSV_ERR_TRAILING;
        e.block = e.blocks;
        e.fileOffset = pos;
        e.found = found;
        e.computed = computed;
        return e;
    }
    // Sealed whole, the image is one block, verified by the trailing word.
    e.verified = *n;
    if (block == 0 && *n != 0) {
        e.blocks = 1;
    }
    if (size > stated) {
        e.outcome = FWSV_ERR_EXTRA;
        e.received = stated + 1;
    }
    return e;
}

// --- the input ----------------------------------------------------------------

struct Case {
    bool crc = false;
    bool big = false;
    bool hook = false;
    std::uint32_t block = 0;
    Wide stated = 0;
    std::uint8_t chunks[4] = {};
    Bytes data;
};

std::uint32_t blockSizeOf(std::uint8_t form, std::uint8_t a, std::uint8_t b) {
    static const std::uint32_t kEdges[8] = {
        0, 1, FWSV_BLOCK_MAX, FWSV_BLOCK_MAX - 1, FWSV_BLOCK_MAX + 1, 0xFFFFFFFFU, 65536, 4096};
    switch (form & 3U) {
        case 0:
            return a;
        case 1:
            return a & 15U;
        case 2:
            return kEdges[a & 7U];
        default:
            return static_cast<std::uint32_t>(a) | (static_cast<std::uint32_t>(b) << 8);
    }
}

Case decode(const std::uint8_t* input, std::size_t size) {
    std::uint8_t head[10] = {};
    for (std::size_t i = 0; i < 10 && i < size; ++i) {
        head[i] = input[i];
    }
    Case c;
    c.crc = (head[0] & 1U) != 0;
    c.big = (head[0] & 2U) != 0;
    const bool sealHere = (head[0] & 4U) != 0;
    c.hook = (head[0] & 8U) != 0;
    c.block = blockSizeOf(head[1], head[2], head[3]);
    for (std::size_t i = 0; i < 4; ++i) {
        c.chunks[i] = head[6 + i];
    }
    if (size > 10) {
        c.data.assign(input + 10, input + size);
    }
    if (sealHere && c.block <= FWSV_BLOCK_MAX) {
        c.data = seal(c.data, c.crc, c.big, c.block);
        // The damage: none, a flipped bit, a cut or bytes added.
        const unsigned where = static_cast<unsigned>(head[4] >> 2) | (unsigned{head[5]} << 6);
        switch (head[4] & 3U) {
            case 1:
                c.data[where % c.data.size()] ^= static_cast<std::uint8_t>(1U << (head[5] & 7U));
                break;
            case 2:
                c.data.resize(c.data.size() - std::min<std::size_t>(c.data.size(), where % 9));
                break;
            case 3:
                c.data.insert(c.data.end(), where % 9, head[5]);
                break;
            default:
                break;
        }
    }
    const Wide length = c.data.size();
    const unsigned delta = head[0] >> 4;
    if (delta < 8) {
        c.stated = length;
    } else if (delta < 14) {
        // 1, -1, 2, -2, 4, -4 off the data's length
        static const int kOff[6] = {1, -1, 2, -2, 4, -4};
        const int off = kOff[delta - 8];
        const auto amount = static_cast<unsigned>(off < 0 ? -off : off);
        if (off > 0) {
            c.stated = length + amount;
        } else {
            c.stated = length < amount ? 0 : length - amount;
        }
    } else if (delta == 14) {
        c.stated = FWSV_LENGTH_MAX - (head[2] & 15U);
    } else {
        c.stated = head[3] & 7U;
    }
    return c;
}

// --- the run ------------------------------------------------------------------

void checkLengthFunctions(const Case& c) {
    // The image length for the stated file length.
    fwsv_length image = 0;
    const fwsv_status status =
        fwsv_image_length(c.block, static_cast<fwsv_length>(c.stated), &image);
    if (c.block > FWSV_BLOCK_MAX) {
        require(status == FWSV_ERR_PARAM, "image length: a block size too large is refused");
        return;
    }
    const std::optional<Wide> n = imageLengthFor(c.stated, c.block);
    require(status == (n ? FWSV_OK : FWSV_ERR_LENGTH), "image length: accepted or refused");
    if (n) {
        require(image == *n, "image length: the one that gives the file length");
        fwsv_length back = 0;
        require(fwsv_file_length(c.block, image, &back) == FWSV_OK && back == c.stated,
                "file length of that image length is the stated length");
    }
    // The file length of an image as long as the stated file, which may not
    // fit in a length.
    fwsv_length file = 0;
    const Wide expected = fileLengthOf(c.stated, c.block);
    const fwsv_status fileStatus =
        fwsv_file_length(c.block, static_cast<fwsv_length>(c.stated), &file);
    if (expected > FWSV_LENGTH_MAX) {
        require(fileStatus == FWSV_ERR_LENGTH, "file length: refused when it does not fit");
    } else {
        require(fileStatus == FWSV_OK && file == expected, "file length: the layout's");
    }
}

bool isError(fwsv_status status) {
    return status != FWSV_OK && status != FWSV_MORE && status != FWSV_BLOCK_OK &&
           status != FWSV_DONE;
}

void checkStream(const Case& c) {
    const Expected e = referenceRead(c.data, c.crc, c.big, c.block, c.stated);
    fwsv_params params{};
    params.kind = c.crc ? FWSV_CRC32 : FWSV_SUM32;
    params.order = c.big ? FWSV_BIG : FWSV_LITTLE;
    params.block_size = c.block;
    params.file_length = static_cast<fwsv_length>(c.stated);
    params.crc_update = c.hook ? projectKernel : nullptr;
    fwsv_verifier v;
    fwsv_status outcome = fwsv_begin(&v, &params);
    require(outcome == FWSV_OK || outcome == e.outcome, "begin refuses only what must be");
    if (outcome == FWSV_OK) {
        require(fwsv_image_length_of(&v) == e.imageLength, "begin: the image length");
        require(fwsv_verified_bytes(&v) == 0 && fwsv_blocks_verified(&v) == 0,
                "begin: nothing verified");
    }

    const bool allEmpty =
        c.chunks[0] == 0 && c.chunks[1] == 0 && c.chunks[2] == 0 && c.chunks[3] == 0;
    std::size_t pos = 0;
    std::size_t turn = 0;
    std::size_t stops = 0;
    bool done = false;
    while (outcome == FWSV_OK && (pos < c.data.size() || turn == 0)) {
        const std::size_t want = allEmpty ? c.data.size() : c.chunks[turn % 4];
        ++turn;
        const std::size_t offered = std::min(want, c.data.size() - pos);
        std::size_t taken = offered + 1;
        const fwsv_status status = fwsv_feed(&v, c.data.data() + pos, offered, &taken);
        require(taken <= offered, "feed takes no more than it is given");
        pos += taken;
        if (status == FWSV_MORE) {
            require(taken == offered, "waiting for more: every byte taken");
            require(!done, "no more bytes wanted after the trailing word");
        } else if (status == FWSV_BLOCK_OK) {
            require(stops < e.stops.size() && pos == e.stops[stops],
                    "a block word matches where the layout has one that matches");
            ++stops;
            require(fwsv_blocks_verified(&v) == stops, "one more block verified");
            require(fwsv_verified_bytes(&v) + 4 * stops == pos,
                    "verified: the image bytes before the block word");
        } else if (status == FWSV_DONE) {
            require(e.trailingAt && pos == *e.trailingAt + 4,
                    "the trailing word ends where the layout has it");
            require(e.outcome == FWSV_OK || e.outcome == FWSV_ERR_EXTRA,
                    "the trailing word matches only when it must");
            require(fwsv_verified_bytes(&v) == e.imageLength, "done: the whole image verified");
            require(offered != 0 || done, "an empty feed is done only once done");
            done = true;
        } else {
            outcome = status;
        }
        require(isError(status) || taken != 0 || offered == 0,
                "a stop takes at least the word's last byte");
    }
    if (outcome == FWSV_OK) {
        outcome = fwsv_finish(&v);
    } else {
        require(fwsv_finish(&v) == outcome, "finish repeats the failure");
        require(fwsv_feed(&v, c.data.data(), c.data.empty() ? 0 : 1, nullptr) == outcome,
                "feed repeats the failure");
    }
    require(outcome == e.outcome, "the outcome of the one-shot reading");
    require(stops == e.stops.size(), "every block that matched was reported");
    require(fwsv_verified_bytes(&v) == e.verified, "verified bytes at the end");
    require(fwsv_blocks_verified(&v) == e.blocks, "blocks verified at the end");
    if (outcome == FWSV_ERR_BLOCK || outcome == FWSV_ERR_TRAILING) {
        require(pos == e.fileOffset + 4, "a failed word is reported as soon as it came");
    }

    const fwsv_failure* f = fwsv_failure_of(&v);
    if (isError(outcome)) {
        require(f->status == outcome, "the failure's status");
    }
    if (outcome == FWSV_ERR_BLOCK || outcome == FWSV_ERR_TRAILING) {
        require(f->block == e.block && f->image_offset == e.imageOffset &&
                    f->file_offset == e.fileOffset,
                "the failed word's place");
        require(f->found == e.found && f->computed == e.computed, "the failed word's values");
    }
    if (outcome == FWSV_ERR_LENGTH || outcome == FWSV_ERR_SHORT || outcome == FWSV_ERR_EXTRA) {
        require(f->expected == c.stated, "the failure's stated length");
    }
    if (outcome == FWSV_ERR_SHORT || outcome == FWSV_ERR_EXTRA) {
        require(f->received == e.received, "the failure's received bytes");
    }

    std::uint8_t word[4] = {};
    const bool hasWord = fwsv_trailing_word(&v, word) != 0;
    require(hasWord == e.trailingAt.has_value(), "the trailing word once it came whole");
    if (hasWord) {
        for (std::size_t i = 0; i < 4; ++i) {
            require(word[i] == c.data[*e.trailingAt + i], "the trailing word's bytes");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Case c = decode(data, size);
    checkLengthFunctions(c);
    checkStream(c);
    return 0;
}
