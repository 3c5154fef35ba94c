/* SPDX-License-Identifier: MIT */
/* The checker of upgrade files: see fwseal_verify.h. */
#include "fwseal_verify.h"

#ifndef FWSV_CRC_BITWISE

uint32_t fwsv_crc32_update(uint32_t reg, const uint8_t* bytes, size_t count) {
    /* The CRC register of each byte value alone: entry n is n taken through eight
     * bits of the reflected CRC (the step of the bitwise form below), worked out
     * once with that loop; the tests recompute every entry bit by bit. */
    static const uint32_t fwsv_crc_table[256] = {
        0x00000000UL, 0x77073096UL, 0xEE0E612CUL, 0x990951BAUL, 0x076DC419UL, 0x706AF48FUL,
        0xE963A535UL, 0x9E6495A3UL, 0x0EDB8832UL, 0x79DCB8A4UL, 0xE0D5E91EUL, 0x97D2D988UL,
        0x09B64C2BUL, 0x7EB17CBDUL, 0xE7B82D07UL, 0x90BF1D91UL, 0x1DB71064UL, 0x6AB020F2UL,
        0xF3B97148UL, 0x84BE41DEUL, 0x1ADAD47DUL, 0x6DDDE4EBUL, 0xF4D4B551UL, 0x83D385C7UL,
        0x136C9856UL, 0x646BA8C0UL, 0xFD62F97AUL, 0x8A65C9ECUL, 0x14015C4FUL, 0x63066CD9UL,
        0xFA0F3D63UL, 0x8D080DF5UL, 0x3B6E20C8UL, 0x4C69105EUL, 0xD56041E4UL, 0xA2677172UL,
        0x3C03E4D1UL, 0x4B04D447UL, 0xD20D85FDUL, 0xA50AB56BUL, 0x35B5A8FAUL, 0x42B2986CUL,
        0xDBBBC9D6UL, 0xACBCF940UL, 0x32D86CE3UL, 0x45DF5C75UL, 0xDCD60DCFUL, 0xABD13D59UL,
        0x26D930ACUL, 0x51DE003AUL, 0xC8D75180UL, 0xBFD06116UL, 0x21B4F4B5UL, 0x56B3C423UL,
        0xCFBA9599UL, 0xB8BDA50FUL, 0x2802B89EUL, 0x5F058808UL, 0xC60CD9B2UL, 0xB10BE924UL,
        0x2F6F7C87UL, 0x58684C11UL, 0xC1611DABUL, 0xB6662D3DUL, 0x76DC4190UL, 0x01DB7106UL,
        0x98D220BCUL, 0xEFD5102AUL, 0x71B18589UL, 0x06B6B51FUL, 0x9FBFE4A5UL, 0xE8B8D433UL,
        0x7807C9A2UL, 0x0F00F934UL, 0x9609A88EUL, 0xE10E9818UL, 0x7F6A0DBBUL, 0x086D3D2DUL,
        0x91646C97UL, 0xE6635C01UL, 0x6B6B51F4UL, 0x1C6C6162UL, 0x856530D8UL, 0xF262004EUL,
        0x6C0695EDUL, 0x1B01A57BUL, 0x8208F4C1UL, 0xF50FC457UL, 0x65B0D9C6UL, 0x12B7E950UL,
        0x8BBEB8EAUL, 0xFCB9887CUL, 0x62DD1DDFUL, 0x15DA2D49UL, 0x8CD37CF3UL, 0xFBD44C65UL,
        0x4DB26158UL, 0x3AB551CEUL, 0xA3BC0074UL, 0xD4BB30E2UL, 0x4ADFA541UL, 0x3DD895D7UL,
        0xA4D1C46DUL, 0xD3D6F4FBUL, 0x4369E96AUL, 0x346ED9FCUL, 0xAD678846UL, 0xDA60B8D0UL,
        0x44042D73UL, 0x33031DE5UL, 0xAA0A4C5FUL, 0xDD0D7CC9UL, 0x5005713CUL, 0x270241AAUL,
        0xBE0B1010UL, 0xC90C2086UL, 0x5768B525UL, 0x206F85B3UL, 0xB966D409UL, 0xCE61E49FUL,
        0x5EDEF90EUL, 0x29D9C998UL, 0xB0D09822UL, 0xC7D7A8B4UL, 0x59B33D17UL, 0x2EB40D81UL,
        0xB7BD5C3BUL, 0xC0BA6CADUL, 0xEDB88320UL, 0x9ABFB3B6UL, 0x03B6E20CUL, 0x74B1D29AUL,
        0xEAD54739UL, 0x9DD277AFUL, 0x04DB2615UL, 0x73DC1683UL, 0xE3630B12UL, 0x94643B84UL,
        0x0D6D6A3EUL, 0x7A6A5AA8UL, 0xE40ECF0BUL, 0x9309FF9DUL, 0x0A00AE27UL, 0x7D079EB1UL,
        0xF00F9344UL, 0x8708A3D2UL, 0x1E01F268UL, 0x6906C2FEUL, 0xF762575DUL, 0x806567CBUL,
        0x196C3671UL, 0x6E6B06E7UL, 0xFED41B76UL, 0x89D32BE0UL, 0x10DA7A5AUL, 0x67DD4ACCUL,
        0xF9B9DF6FUL, 0x8EBEEFF9UL, 0x17B7BE43UL, 0x60B08ED5UL, 0xD6D6A3E8UL, 0xA1D1937EUL,
        0x38D8C2C4UL, 0x4FDFF252UL, 0xD1BB67F1UL, 0xA6BC5767UL, 0x3FB506DDUL, 0x48B2364BUL,
        0xD80D2BDAUL, 0xAF0A1B4CUL, 0x36034AF6UL, 0x41047A60UL, 0xDF60EFC3UL, 0xA867DF55UL,
        0x316E8EEFUL, 0x4669BE79UL, 0xCB61B38CUL, 0xBC66831AUL, 0x256FD2A0UL, 0x5268E236UL,
        0xCC0C7795UL, 0xBB0B4703UL, 0x220216B9UL, 0x5505262FUL, 0xC5BA3BBEUL, 0xB2BD0B28UL,
        0x2BB45A92UL, 0x5CB36A04UL, 0xC2D7FFA7UL, 0xB5D0CF31UL, 0x2CD99E8BUL, 0x5BDEAE1DUL,
        0x9B64C2B0UL, 0xEC63F226UL, 0x756AA39CUL, 0x026D930AUL, 0x9C0906A9UL, 0xEB0E363FUL,
        0x72076785UL, 0x05005713UL, 0x95BF4A82UL, 0xE2B87A14UL, 0x7BB12BAEUL, 0x0CB61B38UL,
        0x92D28E9BUL, 0xE5D5BE0DUL, 0x7CDCEFB7UL, 0x0BDBDF21UL, 0x86D3D2D4UL, 0xF1D4E242UL,
        0x68DDB3F8UL, 0x1FDA836EUL, 0x81BE16CDUL, 0xF6B9265BUL, 0x6FB077E1UL, 0x18B74777UL,
        0x88085AE6UL, 0xFF0F6A70UL, 0x66063BCAUL, 0x11010B5CUL, 0x8F659EFFUL, 0xF862AE69UL,
        0x616BFFD3UL, 0x166CCF45UL, 0xA00AE278UL, 0xD70DD2EEUL, 0x4E048354UL, 0x3903B3C2UL,
        0xA7672661UL, 0xD06016F7UL, 0x4969474DUL, 0x3E6E77DBUL, 0xAED16A4AUL, 0xD9D65ADCUL,
        0x40DF0B66UL, 0x37D83BF0UL, 0xA9BCAE53UL, 0xDEBB9EC5UL, 0x47B2CF7FUL, 0x30B5FFE9UL,
        0xBDBDF21CUL, 0xCABAC28AUL, 0x53B39330UL, 0x24B4A3A6UL, 0xBAD03605UL, 0xCDD70693UL,
        0x54DE5729UL, 0x23D967BFUL, 0xB3667A2EUL, 0xC4614AB8UL, 0x5D681B02UL, 0x2A6F2B94UL,
        0xB40BBE37UL, 0xC30C8EA1UL, 0x5A05DF1BUL, 0x2D02EF8DUL,
    };
    size_t i;
    for (i = 0; i < count; ++i) {
        reg = (reg >> 8) ^ fwsv_crc_table[(reg ^ bytes[i]) & 0xFFU];
    }
    return reg;
}

#else

/* The IEEE 802.3 polynomial, reflected. */
#define FWSV_POLY ((uint32_t)0xEDB88320UL)

/* One bit of the reflected CRC: shift out bit 0, and fold the polynomial in
 * when it was set. */
#define FWSV_CRC_BIT(c) (((c) >> 1) ^ (FWSV_POLY & ((uint32_t)0 - ((c) & (uint32_t)1))))

uint32_t fwsv_crc32_update(uint32_t reg, const uint8_t* bytes, size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        unsigned bit;
        reg ^= bytes[i];
        for (bit = 0U; bit < 8U; ++bit) {
            reg = FWSV_CRC_BIT(reg);
        }
    }
    return reg;
}

#endif

/* With blocks, DATA and WORD alternate until the image is through, then TRAILING and DONE follow.
   Whole-image mode goes from DATA straight to TRAILING, and an empty image starts in TRAILING.
   FAILED can be entered from every other phase, DONE included, and only a new fwsv_begin leaves
   it. */
enum {
    FWSV_PHASE_DATA,     /* image bytes of the current block (or of the whole image) */
    FWSV_PHASE_WORD,     /* the block word */
    FWSV_PHASE_TRAILING, /* the trailing word */
    FWSV_PHASE_DONE,     /* every byte came and matched */
    FWSV_PHASE_FAILED
};

#define FWSV_LENGTH_BITS (sizeof(fwsv_length) * 8U)

/* n = q * d + r with 0 <= r < d, for d > 0, by shifts and subtractions: a
 * division operator on fwsv_length would call a run-time helper that small
 * targets may not have. */
static fwsv_length fwsv_divide(fwsv_length n, fwsv_length d, fwsv_length* remainder) {
    fwsv_length q = 0;
    fwsv_length r = 0;
    unsigned i;
    /* One bit of n at a time, from the top; every shift is by a constant. */
    for (i = 0; i < (unsigned)FWSV_LENGTH_BITS; ++i) {
        /* r < d before the shift, so a bit shifted out means r >= d after it;
         * the subtraction wraps back into range. */
        const fwsv_length carry = r >> (FWSV_LENGTH_BITS - 1U);
        r = (fwsv_length)(r << 1) | (n >> (FWSV_LENGTH_BITS - 1U));
        n = (fwsv_length)(n << 1);
        q = (fwsv_length)(q << 1);
        if (carry != 0U || r >= d) {
            r -= d;
            q |= 1U;
        }
    }
    *remainder = r;
    return q;
}

/* Inverse of fwsv_file_length. With blocks of 8, a file of 34 bytes leaves 30 after the trailing
   word; 30 / 12 is 2 with 6 over, so there are 3 blocks and 30 - 12 = 18 image bytes (8 + 8 + 2).
   The result is written only on success, which fwsv_begin relies on to keep 0 after a refusal. */
fwsv_status fwsv_image_length(uint32_t block_size, fwsv_length file_length,
                              fwsv_length* image_length) {
    fwsv_length rest;
    fwsv_length quotient;
    fwsv_length remainder;
    fwsv_length blocks;
    if (image_length == NULL || block_size > FWSV_BLOCK_MAX) {
        return FWSV_ERR_PARAM;
    }
    if (file_length < 4U) {
        return FWSV_ERR_LENGTH;
    }
    rest = file_length - 4U; /* the image and its block words */
    /* An empty image has no block word at all, so a file of just the trailing word is valid for
       every block size. */
    if (block_size == 0U || rest == 0U) {
        *image_length = rest;
        return FWSV_OK;
    }
    /* Every full block takes B + 4 bytes; what is left over is a shorter last
     * block of 1 to B - 1 bytes and its word, or nothing. */
    quotient = fwsv_divide(rest, (fwsv_length)block_size + 4U, &remainder);
    if (remainder == 0U) {
        blocks = quotient;
    } else if (remainder > 4U) {
        /* More than 4 bytes over means a short last block of at least one byte plus its word. With
           1 to 4 over, the word would be incomplete or would have no image byte in front of it:
           blocks of 8 and a file of 30 leave 26, which is 2 with 2 over, and are refused. */
        blocks = quotient + 1U;
    } else {
        return FWSV_ERR_LENGTH;
    }
    *image_length = rest - 4U * blocks;
    return FWSV_OK;
}

fwsv_status fwsv_file_length(uint32_t block_size, fwsv_length image_length,
                             fwsv_length* file_length) {
    fwsv_length blocks = 0;
    fwsv_length room;
    if (file_length == NULL || block_size > FWSV_BLOCK_MAX) {
        return FWSV_ERR_PARAM;
    }
    /* Checked first so that the subtraction for room below cannot wrap. */
    if (image_length > FWSV_LENGTH_MAX - 4U) {
        return FWSV_ERR_LENGTH;
    }
    room = FWSV_LENGTH_MAX - 4U - image_length;
    if (block_size != 0U && image_length != 0U) {
        fwsv_length remainder;
        /* Rounds up without adding block_size - 1 to the length, which could overflow. With blocks
           of 8, 18 bytes give 17 / 8 + 1 = 3 and 16 bytes give 15 / 8 + 1 = 2. The length must not
           be 0 here, or the - 1 would wrap. */
        blocks = fwsv_divide(image_length - 1U, block_size, &remainder) + 1U;
        /* Compares against a quarter of the room instead of multiplying, so 4 * blocks is known to
           fit before it is computed. */
        if (blocks > (room >> 2)) {
            return FWSV_ERR_LENGTH;
        }
    }
    *file_length = image_length + 4U * blocks + 4U;
    return FWSV_OK;
}

/* Used for both the block and the image register. The registers stay unfinished while bytes come
   in, and fwsv_finish_reg is applied to a copy only when a word is compared. For an empty image
   both kinds finish at 0. */
static uint32_t fwsv_start_reg(fwsv_kind kind) {
    return kind == FWSV_CRC32 ? (uint32_t)0xFFFFFFFFUL : (uint32_t)0;
}

static uint32_t fwsv_finish_reg(fwsv_kind kind, uint32_t reg) {
    return kind == FWSV_CRC32 ? (uint32_t)~reg : reg;
}

/*@ requires \valid_read(v);
    requires \valid_read(bytes + (0 .. count - 1));
*/
static uint32_t fwsv_update(const fwsv_verifier* v, uint32_t reg, const uint8_t* bytes,
                            size_t count) {
    size_t i;
    if (v->kind == FWSV_CRC32) {
        /* What a hook may rely on (fwsv_crc_update_fn), proven here. */
        /*@ assert \valid_read(bytes + (0 .. count - 1)); */
        return v->crc_update(reg, bytes, count);
    }
    for (i = 0; i < count; ++i) {
        reg += bytes[i];
    }
    return reg;
}

/* Built with shifts, so the result does not depend on the target's own byte order or on alignment.
   The bytes 12 34 56 78 (hex) read as 0x12345678 big-endian and 0x78563412 little-endian. Each
   cast comes before its shift because int may be too narrow to hold the shifted byte. */
static uint32_t fwsv_word_value(const fwsv_verifier* v) {
    const uint8_t* w = v->word;
    if (v->order == FWSV_BIG) {
        return ((uint32_t)w[0] << 24) | ((uint32_t)w[1] << 16) | ((uint32_t)w[2] << 8) |
               (uint32_t)w[3];
    }
    return ((uint32_t)w[3] << 24) | ((uint32_t)w[2] << 16) | ((uint32_t)w[1] << 8) | (uint32_t)w[0];
}

static void fwsv_clear_failure(fwsv_failure* f) {
    f->status = FWSV_OK;
    f->block = 0;
    f->image_offset = 0;
    f->file_offset = 0;
    f->found = 0;
    f->computed = 0;
    f->expected = 0;
    f->received = 0;
}

/* The one way into the failed phase. Callers fill in the fields specific to their failure first;
   this adds the common ones and hands the status back for them to return. Later feeds and finishes
   then repeat the stored status. */
static fwsv_status fwsv_fail(fwsv_verifier* v, fwsv_status status) {
    v->phase = FWSV_PHASE_FAILED;
    v->failure.status = status;
    v->failure.expected = v->file_length;
    return status;
}

/* The next block, or the trailing word when the image is through. */
static void fwsv_next_piece(fwsv_verifier* v) {
    const fwsv_length left = v->image_length - v->image_taken;
    if (left == 0U) {
        v->phase = FWSV_PHASE_TRAILING;
        return;
    }
    v->phase = FWSV_PHASE_DATA;
    v->piece_start = v->image_taken;
    v->piece_left = (v->block_size != 0U && left > v->block_size) ? v->block_size : left;
    v->block_reg = fwsv_start_reg(v->kind);
}

fwsv_status fwsv_begin(fwsv_verifier* v, const fwsv_params* params) {
    fwsv_status status;
    if (v == NULL) {
        return FWSV_ERR_PARAM;
    }
    v->kind = FWSV_SUM32;
    v->order = FWSV_LITTLE;
    v->block_size = 0;
    v->crc_update = fwsv_crc32_update;
    v->file_length = 0;
    v->image_length = 0;
    v->received = 0;
    v->image_taken = 0;
    v->piece_left = 0;
    v->piece_start = 0;
    v->blocks_done = 0;
    v->verified = 0;
    v->block_reg = 0;
    v->image_reg = 0;
    v->word[0] = 0;
    v->word[1] = 0;
    v->word[2] = 0;
    v->word[3] = 0;
    v->word_fill = 0;
    fwsv_clear_failure(&v->failure);
    if (params == NULL || (params->kind != FWSV_SUM32 && params->kind != FWSV_CRC32) ||
        (params->order != FWSV_LITTLE && params->order != FWSV_BIG)) {
        return fwsv_fail(v, FWSV_ERR_PARAM);
    }
    v->kind = params->kind;
    v->order = params->order;
    v->block_size = params->block_size;
    v->file_length = params->file_length;
    if (params->crc_update != NULL) {
        v->crc_update = params->crc_update;
    }
    status = fwsv_image_length(params->block_size, params->file_length, &v->image_length);
    if (status != FWSV_OK) {
        return fwsv_fail(v, status);
    }
    v->image_reg = fwsv_start_reg(v->kind);
    fwsv_next_piece(v);
    return FWSV_OK;
}

/* The fourth byte of a word has come. */
static fwsv_status fwsv_word_complete(fwsv_verifier* v) {
    const uint32_t found = fwsv_word_value(v);
    if (v->phase == FWSV_PHASE_WORD) {
        const uint32_t computed = fwsv_finish_reg(v->kind, v->block_reg);
        if (found != computed) {
            /* blocks_done has not been raised yet, so it is this block's number counted from 0. */
            v->failure.block = v->blocks_done;
            v->failure.image_offset = v->piece_start;
            /* received already includes the word. For a bad second block of 8 bytes, it is 24 and
               the word starts at 20. */
            v->failure.file_offset = v->received - 4U;
            v->failure.found = found;
            v->failure.computed = computed;
            return fwsv_fail(v, FWSV_ERR_BLOCK);
        }
        v->blocks_done += 1U;
        /* Moves only after the match, so bytes of a block that is still open or has failed are
           never reported as verified. */
        v->verified = v->image_taken;
        /* The next piece is set up before returning, so the caller can simply feed the remaining
           bytes. */
        fwsv_next_piece(v);
        return FWSV_BLOCK_OK;
    } else {
        const uint32_t computed = fwsv_finish_reg(v->kind, v->image_reg);
        if (found != computed) {
            /* In whole-image mode this is 0, because the single block is counted only after the
               match. image_offset keeps the 0 set by fwsv_begin. */
            v->failure.block = v->blocks_done;
            v->failure.file_offset = v->received - 4U;
            v->failure.found = found;
            v->failure.computed = computed;
            return fwsv_fail(v, FWSV_ERR_TRAILING);
        }
        if (v->block_size == 0U && v->image_length != 0U) {
            /* Whole-image mode: the trailing word is the image's one word. */
            v->blocks_done = 1U;
        }
        /* In block mode the last block word has already brought it here; in whole-image mode this
           is the step that takes it from 0 to the full length. */
        v->verified = v->image_length;
        v->phase = FWSV_PHASE_DONE;
        return FWSV_DONE;
    }
}

fwsv_status fwsv_feed(fwsv_verifier* v, const uint8_t* bytes, size_t count, size_t* taken) {
    size_t used = 0;
    fwsv_status status = FWSV_MORE;
    if (taken != NULL) {
        *taken = 0;
    }
    if (v == NULL) {
        return FWSV_ERR_PARAM;
    }
    if (v->phase == FWSV_PHASE_FAILED) {
        return v->failure.status;
    }
    if (bytes == NULL && count != 0U) {
        return FWSV_ERR_PARAM;
    }
    if (v->phase == FWSV_PHASE_DONE && count == 0U) {
        return FWSV_DONE;
    }
    while (used < count && status == FWSV_MORE) {
        if (v->phase == FWSV_PHASE_DATA) {
            size_t n = count - used;
            if (n > v->piece_left) {
                n = (size_t)v->piece_left;
            }
            if (v->block_size != 0U) {
                v->block_reg = fwsv_update(v, v->block_reg, &bytes[used], n);
            }
            v->image_reg = fwsv_update(v, v->image_reg, &bytes[used], n);
            /* n <= piece_left, so it fits in fwsv_length */
            v->piece_left -= (fwsv_length)n;
            v->image_taken += (fwsv_length)n;
            v->received += (fwsv_length)n;
            used += n;
            /* For the analysis (scripts/prove-device.sh): one state for each
               count of bytes taken, so that it sees the rest of `bytes` as
               what it is, count - used bytes, not a range of them. */
            /*@ split used; */
            if (v->piece_left == 0U) {
                v->phase = v->block_size != 0U ? FWSV_PHASE_WORD : FWSV_PHASE_TRAILING;
            }
        } else if (v->phase == FWSV_PHASE_WORD || v->phase == FWSV_PHASE_TRAILING) {
            v->word[v->word_fill] = bytes[used];
            v->word_fill = (uint8_t)(v->word_fill + 1U);
            v->received += 1U;
            used += 1U;
            /*@ split used; */
            if (v->word_fill == 4U) {
                /* Emptied at once, not when the next word starts: word_fill
                   is then below 4 in every state, which is what keeps the
                   store above inside word[] (the proof of absence of run-time
                   errors sees it without following the phases). */
                v->word_fill = 0;
                status = fwsv_word_complete(v);
            }
        } else {
            /* FWSV_PHASE_DONE: the file is longer than it said. After a
               file of the largest length, one byte more does not fit: the
               count stops at the largest rather than wrap to 0, which would
               say that nothing came. */
            v->failure.received =
                (v->file_length < FWSV_LENGTH_MAX) ? (v->file_length + 1U) : FWSV_LENGTH_MAX;
            status = fwsv_fail(v, FWSV_ERR_EXTRA);
        }
    }
    if (taken != NULL) {
        *taken = used;
    }
    return status;
}

/* Must be called even after the last feed if a missing tail is to be noticed: feed cannot tell a
   pause from the end. Running short is final, so bytes fed afterwards are refused, while a
   finished check gives FWSV_OK however often this is called. */
fwsv_status fwsv_finish(fwsv_verifier* v) {
    if (v == NULL) {
        return FWSV_ERR_PARAM;
    }
    if (v->phase == FWSV_PHASE_FAILED) {
        return v->failure.status;
    }
    if (v->phase != FWSV_PHASE_DONE) {
        v->failure.received = v->received;
        return fwsv_fail(v, FWSV_ERR_SHORT);
    }
    return FWSV_OK;
}

/* Stays readable after a failure, where it tells how much of the image matched before it. Like the
   other queries below, it needs a non-null v that has been through fwsv_begin. */
fwsv_length fwsv_verified_bytes(const fwsv_verifier* v) {
    return v->verified;
}

fwsv_length fwsv_image_length_of(const fwsv_verifier* v) {
    return v->image_length;
}

fwsv_length fwsv_blocks_verified(const fwsv_verifier* v) {
    return v->blocks_done;
}

/* Points into v, so it lasts only as long as v does, and the next fwsv_begin on v clears what it
   shows. */
const fwsv_failure* fwsv_failure_of(const fwsv_verifier* v) {
    return &v->failure;
}

int fwsv_trailing_word(const fwsv_verifier* v, uint8_t out[4]) {
    /* The word is complete once the check is done, or failed at that word or
       after it. */
    if (!(v->phase == FWSV_PHASE_DONE ||
          (v->phase == FWSV_PHASE_FAILED &&
           (v->failure.status == FWSV_ERR_TRAILING || v->failure.status == FWSV_ERR_EXTRA)))) {
        return 0;
    }
    out[0] = v->word[0];
    out[1] = v->word[1];
    out[2] = v->word[2];
    out[3] = v->word[3];
    return 1;
}

const char* fwsv_status_text(fwsv_status status) {
    /* A switch rather than a table indexed by the value: a value outside the
       enumeration (a corrupted variable, a newer header) still lands on a text. */
    switch (status) {
        case FWSV_OK:
            return "ok";
        case FWSV_MORE:
            return "more bytes wanted";
        case FWSV_BLOCK_OK:
            return "block word matched";
        case FWSV_DONE:
            return "trailing word matched";
        case FWSV_ERR_PARAM:
            return "bad parameter";
        case FWSV_ERR_LENGTH:
            return "no image gives this file length";
        case FWSV_ERR_BLOCK:
            return "bad block word";
        case FWSV_ERR_TRAILING:
            return "bad trailing word";
        case FWSV_ERR_SHORT:
            return "file cut short";
        case FWSV_ERR_EXTRA:
            return "bytes past the file's end";
        case FWSV_ERR_NAME:
            return "not a stamped name of this kind";
        case FWSV_ERR_TAG:
            return "name tag is not the trailing word";
        default:
            return "unknown status";
    }
}

void fwsv_tag(const uint8_t word[4], char out[8]) {
    static const char fwsv_hex_digits[] = "0123456789abcdef";
    unsigned i;
    for (i = 0; i < 4U; ++i) {
        out[2U * i] = fwsv_hex_digits[word[i] >> 4];
        out[2U * i + 1U] = fwsv_hex_digits[word[i] & 0x0FU];
    }
}

fwsv_status fwsv_check_name(const char* name, size_t length, fwsv_kind kind,
                            const uint8_t trailing_word[4]) {
    /* ".sum32[" or ".crc32[", 8 digits, "]" */
    const char* const kind_text = kind == FWSV_SUM32 ? ".sum32[" : ".crc32[";
    const size_t suffix = 7U + 8U + 1U;
    const char* p;
    char tag[8];
    unsigned i;
    if (name == NULL || trailing_word == NULL || (kind != FWSV_SUM32 && kind != FWSV_CRC32)) {
        return FWSV_ERR_PARAM;
    }
    if (length < suffix + 1U || name[length - 1U] != ']') {
        return FWSV_ERR_NAME;
    }
    p = &name[length - suffix];
    for (i = 0; i < 7U; ++i) {
        if (p[i] != kind_text[i]) {
            return FWSV_ERR_NAME;
        }
    }
    p = &p[7];
    for (i = 0; i < 8U; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return FWSV_ERR_NAME;
        }
    }
    fwsv_tag(trailing_word, tag);
    for (i = 0; i < 8U; ++i) {
        if (p[i] != tag[i]) {
            return FWSV_ERR_TAG;
        }
    }
    return FWSV_OK;
}
