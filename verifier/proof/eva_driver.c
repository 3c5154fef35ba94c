/* SPDX-License-Identifier: MIT */
/* The caller that Frama-C's Eva analyses the checker through: every function
 * of fwseal_verify.h, with every argument that its preconditions allow left
 * open, in any order. Eva follows every execution this program can take
 * together, so an alarm-free run means no call sequence within these bounds
 * can reach undefined behaviour in the checker:
 *
 *   - kinds, byte orders and statuses: every value of the enumeration's type,
 *     valid or not;
 *   - block sizes: every uint32_t (up to FWSV_BLOCK_MAX and past it);
 *   - lengths: every fwsv_length (32- or 64-bit, as compiled);
 *   - a check: begun, then any sequence of feeds, finishes, new begins and
 *     queries on the same state, without end;
 *   - a feed: up to PROOF_FEED_MAX bytes of any value, or none, or a null
 *     pointer with any count, a null `taken` or not;
 *   - the CRC-32: the built-in one or a caller's hook;
 *   - a name: up to PROOF_NAME_MAX bytes of any value, or a null pointer.
 *
 * Not compiled into anything: scripts/prove-device.sh hands it to Frama-C. */
#include <stddef.h>
#include <stdint.h>

#include "__fc_builtin.h"
#include "fwseal_verify.h"

#define PROOF_FEED_MAX 64U
#define PROOF_NAME_MAX 48U

/* A caller's CRC hook: no body, only what it may read, so that Eva checks
   every call against it. */
/*@ assigns \result \from reg, bytes[0 .. count - 1]; */
static uint32_t proof_hook(uint32_t reg, const uint8_t* bytes, size_t count);

static fwsv_length any_length(void) {
    fwsv_length value;
    Frama_C_make_unknown((char*)&value, sizeof value);
    return value;
}

static uint32_t any_u32(void) {
    uint32_t value;
    Frama_C_make_unknown((char*)&value, sizeof value);
    return value;
}

static fwsv_kind any_kind(void) {
    fwsv_kind value;
    Frama_C_make_unknown((char*)&value, sizeof value);
    return value;
}

static fwsv_order any_order(void) {
    fwsv_order value;
    Frama_C_make_unknown((char*)&value, sizeof value);
    return value;
}

static fwsv_status any_status(void) {
    fwsv_status value;
    Frama_C_make_unknown((char*)&value, sizeof value);
    return value;
}

static size_t any_size(void) {
    return Frama_C_size_t_interval(0, SIZE_MAX);
}

static void any_params(fwsv_params* p) {
    p->kind = any_kind();
    p->order = any_order();
    p->block_size = any_u32();
    p->file_length = any_length();
    switch (Frama_C_interval(0, 2)) {
        case 0:
            p->crc_update = NULL;
            break;
        case 1:
            p->crc_update = fwsv_crc32_update;
            break;
        default:
            p->crc_update = proof_hook;
            break;
    }
}

static void lengths(void) {
    fwsv_length out;
    fwsv_length* const to = (fwsv_length*)Frama_C_nondet_ptr(&out, NULL);
    (void)fwsv_image_length(any_u32(), any_length(), to);
    (void)fwsv_file_length(any_u32(), any_length(), to);
}

static void texts_and_tags(void) {
    uint8_t word[4];
    char tag[8];
    (void)fwsv_status_text(any_status());
    Frama_C_make_unknown((char*)word, sizeof word);
    fwsv_tag(word, tag);
}

static void crc(void) {
    uint8_t bytes[PROOF_FEED_MAX];
    Frama_C_make_unknown((char*)bytes, sizeof bytes);
    (void)fwsv_crc32_update(any_u32(), bytes, Frama_C_size_t_interval(0, PROOF_FEED_MAX));
}

/* A name of any bytes, checked against a word of any bytes or against the
   trailing word of `v`; each call with its own arguments, so that Eva keeps
   a null pointer's count apart from a buffer's. */
static void check(const char* text, size_t length, const fwsv_verifier* v) {
    uint8_t word[4];
    switch (Frama_C_interval(0, 2)) {
        case 0:
            (void)fwsv_check_name(text, length, any_kind(), NULL);
            break;
        case 1:
            Frama_C_make_unknown((char*)word, sizeof word);
            (void)fwsv_check_name(text, length, any_kind(), word);
            break;
        default:
            Frama_C_make_unknown((char*)word, sizeof word);
            if (fwsv_trailing_word(v, word) != 0) {
                (void)fwsv_check_name(text, length, any_kind(), word);
            }
            break;
    }
}

static void name(const fwsv_verifier* v) {
    char text[PROOF_NAME_MAX];
    if (Frama_C_nondet(0, 1)) {
        Frama_C_make_unknown(text, sizeof text);
        check(text, Frama_C_size_t_interval(0, PROOF_NAME_MAX), v);
    } else {
        check(NULL, any_size(), v);
    }
}

static void feed(fwsv_verifier* v) {
    uint8_t bytes[PROOF_FEED_MAX];
    size_t taken;
    size_t* const to = (size_t*)Frama_C_nondet_ptr(&taken, NULL);
    if (Frama_C_nondet(0, 1)) {
        Frama_C_make_unknown((char*)bytes, sizeof bytes);
        /* Each count apart, as the checker keeps each count taken apart. */
        (void)fwsv_feed(v, bytes, (size_t)Frama_C_interval_split(0, (int)PROOF_FEED_MAX), to);
    } else {
        (void)fwsv_feed(v, NULL, any_size(), to);
    }
}

static void queries(const fwsv_verifier* v) {
    uint8_t word[4];
    const fwsv_failure* failure;
    (void)fwsv_verified_bytes(v);
    (void)fwsv_image_length_of(v);
    (void)fwsv_blocks_verified(v);
    failure = fwsv_failure_of(v);
    (void)fwsv_status_text(failure->status);
    (void)fwsv_trailing_word(v, word);
}

int main(void) {
    fwsv_verifier state;
    fwsv_params params;

    lengths();
    texts_and_tags();
    crc();

    /* A null state or null parameters. */
    any_params(&params);
    (void)fwsv_begin(NULL, (const fwsv_params*)Frama_C_nondet_ptr(&params, NULL));
    (void)fwsv_feed(NULL, NULL, any_size(), NULL);
    (void)fwsv_finish(NULL);

    /* One state, begun, then any sequence of calls on it. */
    any_params(&params);
    (void)fwsv_begin(&state, (const fwsv_params*)Frama_C_nondet_ptr(&params, NULL));
    while (Frama_C_nondet(0, 1)) {
        switch (Frama_C_interval(0, 4)) {
            case 0:
                feed(&state);
                break;
            case 1:
                (void)fwsv_finish(&state);
                break;
            case 2:
                queries(&state);
                break;
            case 3:
                name(&state);
                break;
            default:
                any_params(&params);
                (void)fwsv_begin(&state, (const fwsv_params*)Frama_C_nondet_ptr(&params, NULL));
                break;
        }
    }
    queries(&state);
    name(&state);
    return 0;
}
