/* SPDX-License-Identifier: MIT */
/* The checker on a device core. Every upgrade file of the fixtures (sealed by
 * the host tool when this program was built, some of them damaged) is fed in
 * pieces of 1, 3 and 61 bytes and whole, as a boot loader receives it, and
 * each stop of the checker is held against the file's layout: a matched block
 * word leaves exactly the image bytes before it verified, a failure is
 * reported the moment its word has come, and the outcome, the failure's
 * details, the verified bytes and the trailing word are what the fixture
 * says. Each CRC-32 file is checked again through the CRC hook, with a CRC of
 * this program's own standing in for a hardware unit, and the stamped names
 * are checked against the trailing words. One line per file; the exit status
 * is 0 only when everything held. */
#include <stdio.h>
#include <string.h>

#include "device_fixtures.h"
#include "fwseal_verify.h"

#ifndef FWSD_BUILD
#define FWSD_BUILD "this build"
#endif

/* A piece size that hands over the whole file at once. */
#define FWSD_WHOLE ((size_t)-1)

typedef struct {
    unsigned runs;
    unsigned failures;
    unsigned long hook_bytes; /* bytes that went through the CRC hook */
} fwsd_report;

/* The hook has no context argument (a hardware CRC unit needs none), so the
 * byte count that shows it was used lives here. */
static unsigned long fwsd_hook_bytes;

/* The reflected CRC-32 four bits at a time: a different computation from
 * both of the checker's built-in forms, as a hardware unit would be. Entry n
 * is n taken through four steps of the reflected polynomial 0xEDB88320. */
static uint32_t fwsd_nibble_crc(uint32_t reg, const uint8_t* bytes, size_t count) {
    static const uint32_t table[16] = {
        0x00000000UL, 0x1DB71064UL, 0x3B6E20C8UL, 0x26D930ACUL, 0x76DC4190UL, 0x6B6B51F4UL,
        0x4DB26158UL, 0x5005713CUL, 0xEDB88320UL, 0xF00F9344UL, 0xD6D6A3E8UL, 0xCB61B38CUL,
        0x9B64C2B0UL, 0x86D3D2D4UL, 0xA00AE278UL, 0xBDBDF21CUL,
    };
    size_t i;
    for (i = 0; i < count; ++i) {
        reg ^= bytes[i];
        reg = (reg >> 4) ^ table[reg & 0x0FU];
        reg = (reg >> 4) ^ table[reg & 0x0FU];
    }
    fwsd_hook_bytes += (unsigned long)count;
    return reg;
}

static const char* fwsd_status_name(fwsv_status status) {
    static const char* const names[] = {
        "FWSV_OK",        "FWSV_MORE",       "FWSV_BLOCK_OK",  "FWSV_DONE",
        "FWSV_ERR_PARAM", "FWSV_ERR_LENGTH", "FWSV_ERR_BLOCK", "FWSV_ERR_TRAILING",
        "FWSV_ERR_SHORT", "FWSV_ERR_EXTRA",  "FWSV_ERR_NAME",  "FWSV_ERR_TAG",
    };
    const unsigned n = (unsigned)status;
    return n < sizeof names / sizeof names[0] ? names[n] : "(unknown status)";
}

static int fwsd_is_error(fwsv_status status) {
    return status != FWSV_OK && status != FWSV_MORE && status != FWSV_BLOCK_OK &&
           status != FWSV_DONE;
}

/* One run: a file fed in pieces of `chunk` bytes under one CRC. */
typedef struct {
    fwsd_report* report;
    const fwsd_fixture* fx;
    size_t chunk;
    const char* crc;
    int failed;
} fwsd_run;

/* Only a run's first failure is told: the later ones mostly follow from it. */
static int fwsd_first_failure(fwsd_run* run) {
    if (run->failed) {
        return 0;
    }
    run->failed = 1;
    run->report->failures += 1U;
    printf("FAIL %s, ", run->fx->label);
    if (run->chunk == FWSD_WHOLE) {
        printf("whole");
    } else {
        printf("in pieces of %lu", (unsigned long)run->chunk);
    }
    printf(", %s CRC: ", run->crc);
    return 1;
}

static void fwsd_fail(fwsd_run* run, const char* what, unsigned long got, unsigned long want) {
    if (fwsd_first_failure(run)) {
        printf("%s: %lu, expected %lu\n", what, got, want);
    }
}

static void fwsd_expect(fwsd_run* run, const char* what, unsigned long got, unsigned long want) {
    if (got != want) {
        fwsd_fail(run, what, got, want);
    }
}

static void fwsd_expect_status(fwsd_run* run, const char* what, fwsv_status got, fwsv_status want) {
    if (got != want && fwsd_first_failure(run)) {
        printf("%s: %s, expected %s\n", what, fwsd_status_name(got), fwsd_status_name(want));
    }
}

/* Image bytes that `blocks` whole blocks hold, the last one perhaps short. */
static unsigned long fwsd_bytes_of_blocks(const fwsd_fixture* fx, unsigned long blocks) {
    const unsigned long long all = (unsigned long long)blocks * fx->block_size;
    return all >= fx->image_length ? (unsigned long)fx->image_length : (unsigned long)all;
}

static void fwsd_check_run(fwsd_report* report, const fwsd_fixture* fx, size_t chunk,
                           fwsv_crc_update_fn hook, const char* crc) {
    fwsd_run run;
    fwsv_verifier v;
    fwsv_params params;
    fwsv_status outcome = FWSV_OK;
    fwsv_status status;
    size_t pos = 0;
    unsigned long blocks_seen = 0;
    uint8_t word[4];
    int has_word;

    run.report = report;
    run.fx = fx;
    run.chunk = chunk;
    run.crc = crc;
    run.failed = 0;
    report->runs += 1U;

    params.kind = fx->kind;
    params.order = fx->order;
    params.block_size = fx->block_size;
    params.file_length = fx->stated_length;
    params.crc_update = hook;
    status = fwsv_begin(&v, &params);
    if (status != FWSV_OK) {
        outcome = status;
    } else {
        fwsd_expect(&run, "image length", (unsigned long)fwsv_image_length_of(&v),
                    fx->image_length);
    }

    while (outcome == FWSV_OK && pos < fx->size && !run.failed) {
        const size_t offered = fx->size - pos < chunk ? fx->size - pos : chunk;
        size_t taken = offered + 1U;
        status = fwsv_feed(&v, fx->bytes + pos, offered, &taken);
        if (taken > offered) {
            fwsd_fail(&run, "bytes taken beyond those offered", (unsigned long)taken,
                      (unsigned long)offered);
            break;
        }
        pos += taken;
        if (status == FWSV_MORE) {
            fwsd_expect(&run, "bytes taken when waiting for more", (unsigned long)taken,
                        (unsigned long)offered);
        } else if (status == FWSV_BLOCK_OK) {
            const unsigned long blocks = (unsigned long)fwsv_blocks_verified(&v);
            const unsigned long verified = (unsigned long)fwsv_verified_bytes(&v);
            fwsd_expect(&run, "blocks after a block word", blocks, blocks_seen + 1U);
            fwsd_expect(&run, "verified bytes after a block word", verified,
                        fwsd_bytes_of_blocks(fx, blocks));
            /* It stops right after the word: the file so far is the
             * verified image and one word per block. */
            fwsd_expect(&run, "file bytes taken at a block word", (unsigned long)pos,
                        verified + 4UL * blocks);
            blocks_seen = blocks;
        } else if (status == FWSV_DONE) {
            fwsd_expect(&run, "verified bytes at the trailing word",
                        (unsigned long)fwsv_verified_bytes(&v), fx->image_length);
            fwsd_expect(&run, "file bytes taken at the trailing word", (unsigned long)pos,
                        fx->stated_length);
        } else {
            outcome = status;
        }
        if (!fwsd_is_error(status) && taken == 0U) {
            fwsd_fail(&run, "no byte taken", 0UL, 1UL);
        }
    }
    if (run.failed) {
        return;
    }

    if (outcome == FWSV_OK) {
        outcome = fwsv_finish(&v);
    } else {
        /* A failure stays: finish and any later feed give it again. */
        fwsd_expect_status(&run, "finish after the failure", fwsv_finish(&v), outcome);
        fwsd_expect_status(&run, "feed after the failure", fwsv_feed(&v, fx->bytes, 1U, NULL),
                           outcome);
    }
    fwsd_expect_status(&run, "outcome", outcome, fx->outcome);
    if (outcome == FWSV_ERR_BLOCK || outcome == FWSV_ERR_TRAILING) {
        /* Reported as soon as the failing word has come. */
        fwsd_expect(&run, "file bytes taken at the failure", (unsigned long)pos,
                    fx->fail_file_offset + 4UL);
    } else if (outcome == FWSV_ERR_EXTRA) {
        fwsd_expect(&run, "file bytes taken before the extra one", (unsigned long)pos,
                    fx->stated_length);
    } else if (outcome == FWSV_ERR_SHORT || outcome == FWSV_OK) {
        fwsd_expect(&run, "file bytes taken", (unsigned long)pos, fx->size);
    }

    if (fwsd_is_error(outcome)) {
        const fwsv_failure* f = fwsv_failure_of(&v);
        fwsd_expect_status(&run, "failure status", f->status, fx->outcome);
        fwsd_expect(&run, "failure: stated length", (unsigned long)f->expected, fx->stated_length);
        if (outcome == FWSV_ERR_BLOCK || outcome == FWSV_ERR_TRAILING) {
            fwsd_expect(&run, "failure: block", (unsigned long)f->block, fx->fail_block);
            fwsd_expect(&run, "failure: image offset", (unsigned long)f->image_offset,
                        fx->fail_image_offset);
            fwsd_expect(&run, "failure: file offset", (unsigned long)f->file_offset,
                        fx->fail_file_offset);
            fwsd_expect(&run, "failure: word found", f->found, fx->fail_found);
            fwsd_expect(&run, "failure: word computed", f->computed, fx->fail_computed);
        } else if (outcome == FWSV_ERR_SHORT || outcome == FWSV_ERR_EXTRA) {
            fwsd_expect(&run, "failure: bytes received", (unsigned long)f->received,
                        fx->fail_received);
        }
    }
    fwsd_expect(&run, "verified bytes at the end", (unsigned long)fwsv_verified_bytes(&v),
                fx->verified);
    fwsd_expect(&run, "blocks verified at the end", (unsigned long)fwsv_blocks_verified(&v),
                fx->blocks);

    has_word = fwsv_trailing_word(&v, word);
    fwsd_expect(&run, "trailing word available", (unsigned long)has_word,
                (unsigned long)fx->has_trailing_word);
    if (has_word && fx->has_trailing_word) {
        fwsd_expect(&run, "trailing word is the file's last four stated bytes",
                    (unsigned long)memcmp(word, fx->bytes + fx->stated_length - 4U, 4U), 0UL);
    }
}

/* Checks the whole file at once and leaves the trailing word in `word`. */
static int fwsd_trailing_word_of(const fwsd_fixture* fx, uint8_t word[4]) {
    fwsv_verifier v;
    fwsv_params params;
    size_t pos = 0;
    fwsv_status status;
    params.kind = fx->kind;
    params.order = fx->order;
    params.block_size = fx->block_size;
    params.file_length = fx->stated_length;
    params.crc_update = NULL;
    status = fwsv_begin(&v, &params);
    while (status != FWSV_MORE && !fwsd_is_error(status) && pos < fx->size) {
        size_t taken = 0;
        status = fwsv_feed(&v, fx->bytes + pos, fx->size - pos, &taken);
        pos += taken;
    }
    return fwsv_trailing_word(&v, word);
}

static void fwsd_check_names(fwsd_report* report) {
    uint32_t i;
    for (i = 0; i < fwsd_name_case_count; ++i) {
        const fwsd_name_case* c = &fwsd_name_cases[i];
        uint8_t word[4];
        fwsv_status status = FWSV_ERR_PARAM;
        report->runs += 1U;
        if (fwsd_trailing_word_of(&fwsd_fixtures[c->fixture], word)) {
            status =
                fwsv_check_name(c->name, strlen(c->name), fwsd_fixtures[c->fixture].kind, word);
        }
        if (status != c->expected) {
            report->failures += 1U;
            printf("FAIL name %s against %s: %s, expected %s\n", c->name,
                   fwsd_fixtures[c->fixture].label, fwsd_status_name(status),
                   fwsd_status_name(c->expected));
        }
    }
    printf("names: %lu checked\n", (unsigned long)fwsd_name_case_count);
}

int main(void) {
    static const size_t chunks[] = {1U, 3U, 61U, FWSD_WHOLE};
    fwsd_report report;
    uint32_t i;
    unsigned c;
    report.runs = 0;
    report.failures = 0;
    report.hook_bytes = 0;
    printf("device test, %s (fwsv_verifier: %lu bytes)\n", FWSD_BUILD,
           (unsigned long)sizeof(fwsv_verifier));
    for (i = 0; i < fwsd_fixture_count; ++i) {
        const fwsd_fixture* fx = &fwsd_fixtures[i];
        const unsigned before = report.failures;
        for (c = 0; c < sizeof chunks / sizeof chunks[0]; ++c) {
            fwsd_check_run(&report, fx, chunks[c], NULL, "built-in");
        }
        if (fx->kind == FWSV_CRC32) {
            fwsd_hook_bytes = 0;
            fwsd_check_run(&report, fx, 61U, fwsd_nibble_crc, "hooked");
            fwsd_check_run(&report, fx, FWSD_WHOLE, fwsd_nibble_crc, "hooked");
            report.hook_bytes += fwsd_hook_bytes;
            if (fx->image_length > 0U && fx->outcome != FWSV_ERR_LENGTH && fwsd_hook_bytes == 0U) {
                report.failures += 1U;
                printf("FAIL %s: the CRC hook was never called\n", fx->label);
            }
        }
        printf("%s %s\n", report.failures == before ? "ok  " : "BAD ", fx->label);
    }
    fwsd_check_names(&report);
    if (report.failures != 0U) {
        printf("device test, %s: %u of %u runs FAILED\n", FWSD_BUILD, report.failures, report.runs);
        return 1;
    }
    printf("device test, %s: all %u runs passed (%lu bytes through the CRC hook)\n", FWSD_BUILD,
           report.runs, report.hook_bytes);
    return 0;
}
