/* SPDX-License-Identifier: MIT */
/* The checker of upgrade files, for the device that receives one.
 *
 * An upgrade file holds the image, whole or in blocks of B bytes (the last one
 * may be shorter) each followed by a 4-byte checksum word of that block, and
 * then one trailing word over the whole image. The words are sum32 (the
 * wrapping 32-bit sum of the byte values) or crc32 (the CRC-32 of IEEE
 * 802.3), little- or big-endian.
 *
 * The checker streams: a boot loader begins with what the file is (kind, byte
 * order, block size) and how long it is, hands over the bytes as they come in,
 * in pieces of any size, and learns at each block word whether the block is
 * good and how many image bytes are good so far, so that it writes exactly
 * those to flash. The file's length fixes the image's length; a length that
 * no image gives is refused at the start.
 *
 * Plain C99 for any target from 8 to 64 bits: no allocation, no library calls,
 * no global state (everything lives in the caller's fwsv_verifier), no 64-bit
 * division (small targets may not have the run-time helper for it).
 *
 * Compile-time switches:
 *   FWSV_CRC_BITWISE  the CRC-32 bit by bit, without the 1 KiB table
 *   FWSV_LENGTH_32    lengths are 32-bit (files up to 4 GiB - 1) instead of
 *                     64-bit, for targets where 64-bit arithmetic is dear
 * Both must be the same for the library and for every user of this header.
 *
 * Each function's preconditions are written below in ACSL, the contract
 * language of Frama-C, as comments that a compiler skips: a call that meets
 * them has no undefined behaviour, for any value of the other arguments.
 * scripts/prove-device.sh proves it (docs/device.md says for which bounds).
 */
#ifndef FWSEAL_VERIFY_H
#define FWSEAL_VERIFY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef FWSV_LENGTH_32
typedef uint32_t fwsv_length;
#define FWSV_LENGTH_MAX UINT32_MAX
#else
typedef uint64_t fwsv_length;
#define FWSV_LENGTH_MAX UINT64_MAX
#endif

/* The largest block size the sealing tool can be given (a signed 32-bit
 * count); 0 seals the image whole. */
#define FWSV_BLOCK_MAX 0x7FFFFFFFUL

typedef enum { FWSV_SUM32 = 0, FWSV_CRC32 = 1 } fwsv_kind;

typedef enum { FWSV_LITTLE = 0, FWSV_BIG = 1 } fwsv_order;

typedef enum {
    FWSV_OK = 0,       /* begin accepted; finish: the whole file is good */
    FWSV_MORE,         /* feed took every byte and waits for more */
    FWSV_BLOCK_OK,     /* feed stopped right after a block word that matched */
    FWSV_DONE,         /* feed stopped right after the trailing word, which matched */
    FWSV_ERR_PARAM,    /* a null pointer, an unknown kind or order, a block size too large */
    FWSV_ERR_LENGTH,   /* no image gives an upgrade file of this length */
    FWSV_ERR_BLOCK,    /* a block word differs from its block's checksum */
    FWSV_ERR_TRAILING, /* the trailing word differs from the image's checksum */
    FWSV_ERR_SHORT,    /* finish came before the file's last byte */
    FWSV_ERR_EXTRA,    /* bytes came after the file's last byte */
    FWSV_ERR_NAME,     /* the name does not end in ".<kind>[<8 lower-case hex digits>]" */
    FWSV_ERR_TAG       /* the name's tag is not the trailing word */
} fwsv_status;

/* The CRC-32 register (all ones at the start, before the final inversion)
 * taken through `count` bytes. A host passes its fastest kernel in this form.
 * The checker calls it only with `bytes` valid for `count` bytes (the
 * precondition of fwsv_crc32_update below). */
typedef uint32_t (*fwsv_crc_update_fn)(uint32_t reg, const uint8_t* bytes, size_t count);

typedef struct {
    fwsv_kind kind;
    fwsv_order order;
    uint32_t block_size;           /* 0: the image whole; at most FWSV_BLOCK_MAX */
    fwsv_length file_length;       /* the length of the whole upgrade file */
    fwsv_crc_update_fn crc_update; /* null: the built-in CRC-32 */
} fwsv_params;

/* What failed, once a call has returned an FWSV_ERR_ status. */
typedef struct {
    fwsv_status status;
    fwsv_length block;        /* FWSV_ERR_BLOCK: the block's number, from 0;
                                 FWSV_ERR_TRAILING: the number of blocks */
    fwsv_length image_offset; /* the block's first byte in the image (0 for the trailing word) */
    fwsv_length file_offset;  /* where the failed word starts in the file */
    uint32_t found;           /* the word in the file, read in the file's byte order */
    uint32_t computed;        /* the checksum worked out from the bytes */
    fwsv_length expected;     /* the stated file length (params->file_length), for
                                 every failure, ERR_BLOCK and ERR_TRAILING too;
                                 0 when begin refused a null params, an unknown
                                 kind or order */
    fwsv_length received;     /* ERR_SHORT: the bytes that came; ERR_EXTRA: at least
                                 expected + 1 (FWSV_LENGTH_MAX when expected is
                                 FWSV_LENGTH_MAX already) */
} fwsv_failure;

/* The state of one check. The caller owns it; its fields are read through the
 * functions below. */
typedef struct {
    fwsv_kind kind;
    fwsv_order order;
    uint32_t block_size;
    fwsv_crc_update_fn crc_update;
    fwsv_length file_length;
    fwsv_length image_length;
    fwsv_length received;    /* file bytes taken so far */
    fwsv_length image_taken; /* image bytes taken so far */
    fwsv_length piece_left;  /* image bytes still to come in the current block */
    fwsv_length piece_start; /* image offset of the current block */
    fwsv_length blocks_done; /* blocks whose word matched */
    fwsv_length verified;    /* image bytes whose word matched */
    uint32_t block_reg;      /* running checksum of the current block */
    uint32_t image_reg;      /* running checksum of the whole image */
    uint8_t word[4];         /* the word coming in */
    uint8_t word_fill;       /* its bytes so far */
    uint8_t phase;
    fwsv_failure failure;
} fwsv_verifier;

/* What fwsv_begin leaves and every later call keeps: each field set, the kind
 * and the byte order known, fewer than 4 bytes of a word held. */
/*@ predicate fwsv_begun(fwsv_verifier* v) =
      \valid_read(v) &&
      \initialized(&v->kind) && \initialized(&v->order) &&
      \initialized(&v->block_size) && \initialized(&v->crc_update) &&
      \initialized(&v->file_length) && \initialized(&v->image_length) &&
      \initialized(&v->received) && \initialized(&v->image_taken) &&
      \initialized(&v->piece_left) && \initialized(&v->piece_start) &&
      \initialized(&v->blocks_done) && \initialized(&v->verified) &&
      \initialized(&v->block_reg) && \initialized(&v->image_reg) &&
      \initialized(&v->word[0 .. 3]) && \initialized(&v->word_fill) &&
      \initialized(&v->phase) &&
      \initialized(&v->failure.status) && \initialized(&v->failure.block) &&
      \initialized(&v->failure.image_offset) &&
      \initialized(&v->failure.file_offset) &&
      \initialized(&v->failure.found) && \initialized(&v->failure.computed) &&
      \initialized(&v->failure.expected) && \initialized(&v->failure.received) &&
      (v->kind == FWSV_SUM32 || v->kind == FWSV_CRC32) &&
      (v->order == FWSV_LITTLE || v->order == FWSV_BIG) &&
      v->word_fill < 4;
*/

/* The image length that gives an upgrade file of `file_length` bytes with
 * blocks of `block_size` bytes (0: whole). FWSV_OK, or FWSV_ERR_LENGTH when no
 * image gives that length, FWSV_ERR_PARAM for a block size too large or a
 * null `image_length`. */
/*@ requires image_length == \null || \valid(image_length); */
fwsv_status fwsv_image_length(uint32_t block_size, fwsv_length file_length,
                              fwsv_length* image_length);

/* The upgrade file's length for an image of `image_length` bytes. FWSV_OK, or
 * FWSV_ERR_LENGTH when it does not fit in fwsv_length, FWSV_ERR_PARAM. */
/*@ requires file_length == \null || \valid(file_length); */
fwsv_status fwsv_file_length(uint32_t block_size, fwsv_length image_length,
                             fwsv_length* file_length);

/* Starts a check. FWSV_OK, or FWSV_ERR_PARAM, or FWSV_ERR_LENGTH when no image
 * gives params->file_length (fwsv_failure_of tells it). After a failed begin
 * every feed and finish gives the same failure. */
/*@ requires v == \null || \valid(v);
    requires params == \null ||
             (\valid_read(params) && \initialized(&params->kind) &&
              \initialized(&params->order) && \initialized(&params->block_size) &&
              \initialized(&params->file_length) && \initialized(&params->crc_update));
    requires params == \null || \separated(v, params);
*/
fwsv_status fwsv_begin(fwsv_verifier* v, const fwsv_params* params);

/* Takes bytes of the file, in order. Stops right after each block word and
 * after the trailing word, so that the caller can act on it; `*taken` (may be
 * null) tells how many bytes it took, and the rest is fed again.
 *   FWSV_MORE      all bytes taken, nothing to report
 *   FWSV_BLOCK_OK  a block word matched: fwsv_verified_bytes grew by that block
 *   FWSV_DONE      the trailing word matched: the whole image is good
 *   FWSV_ERR_*     the check failed (fwsv_failure_of tells where); it stays
 *                  failed, and every later call gives the same status
 * In whole-image mode the image is one block whose word is the trailing word:
 * its bytes count as verified with FWSV_DONE. */
/*@ requires v == \null || (\valid(v) && fwsv_begun(v));
    requires bytes == \null ||
             (\valid_read(bytes + (0 .. count - 1)) &&
              \initialized(bytes + (0 .. count - 1)));
    requires v == \null || bytes == \null || \separated(v, bytes + (0 .. count - 1));
    requires taken == \null || \valid(taken);
    requires taken == \null || v == \null || \separated(taken, v);
*/
fwsv_status fwsv_feed(fwsv_verifier* v, const uint8_t* bytes, size_t count, size_t* taken);

/* Ends a check: FWSV_OK when every byte came and every word matched,
 * FWSV_ERR_SHORT when bytes are missing, or the failure that ended it. */
/*@ requires v == \null || (\valid(v) && fwsv_begun(v)); */
fwsv_status fwsv_finish(fwsv_verifier* v);

/* Image bytes from offset 0 whose word has matched. */
/*@ requires fwsv_begun(v); */
fwsv_length fwsv_verified_bytes(const fwsv_verifier* v);
/* The image length that the file length fixes. */
/*@ requires fwsv_begun(v); */
fwsv_length fwsv_image_length_of(const fwsv_verifier* v);
/* Blocks whose word has matched. */
/*@ requires fwsv_begun(v); */
fwsv_length fwsv_blocks_verified(const fwsv_verifier* v);
/* The failure, valid after a call returned an FWSV_ERR_ status. */
/*@ requires \valid_read(v); */
const fwsv_failure* fwsv_failure_of(const fwsv_verifier* v);
/* The trailing word's four bytes in file order, once they have all come:
 * 1 and the bytes in `out`, else 0. */
/*@ requires fwsv_begun(v);
    requires \valid(out + (0 .. 3));
*/
int fwsv_trailing_word(const fwsv_verifier* v, uint8_t out[4]);

/* A fixed short text (English, lower case, no final stop) for `status`, for a
 * boot loader's log or its reply to the sender: one distinct text per status,
 * and "unknown status" for any other value. The text is a string constant:
 * never null, never to be freed or written, the same at every call. Any
 * value of `status` may be given: no precondition. */
const char* fwsv_status_text(fwsv_status status);

/* The tag of a trailing word: its four bytes in file order as eight
 * lower-case hexadecimal digits (no terminating zero). */
/*@ requires \valid_read(word + (0 .. 3)) && \initialized(word + (0 .. 3));
    requires \valid(out + (0 .. 7));
*/
void fwsv_tag(const uint8_t word[4], char out[8]);

/* Whether `name` (`length` bytes, no terminating zero needed) is a stamped
 * name of kind `kind` whose tag is `trailing_word`: a base name of at least
 * one byte, ".", the kind, "[", the tag, "]". FWSV_OK, FWSV_ERR_NAME for a name
 * of another form or kind, FWSV_ERR_TAG for another tag, FWSV_ERR_PARAM. */
/*@ requires name == \null ||
             (\valid_read(name + (0 .. length - 1)) &&
              \initialized(name + (0 .. length - 1)));
    requires trailing_word == \null ||
             (\valid_read(trailing_word + (0 .. 3)) &&
              \initialized(trailing_word + (0 .. 3)));
*/
fwsv_status fwsv_check_name(const char* name, size_t length, fwsv_kind kind,
                            const uint8_t trailing_word[4]);

/* The built-in CRC-32 (table or bitwise, as compiled), in the form of
 * fwsv_crc_update_fn. */
/*@ requires \valid_read(bytes + (0 .. count - 1)); */
uint32_t fwsv_crc32_update(uint32_t reg, const uint8_t* bytes, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* FWSEAL_VERIFY_H */
