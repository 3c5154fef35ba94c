/* SPDX-License-Identifier: MIT */
/* The upgrade files that the device test checks, and what checking each must
 * give. The files are sealed by the host tool when the test is built;
 * make_fixtures.py writes them, with these expectations worked out from how
 * each file was made or damaged, into the generated fixtures.c. */
#ifndef FWSEAL_DEVICE_FIXTURES_H
#define FWSEAL_DEVICE_FIXTURES_H

#include <stddef.h>
#include <stdint.h>

#include "fwseal_verify.h"

typedef struct {
    const char* label;
    const uint8_t* bytes; /* what arrives, in order */
    uint32_t size;
    fwsv_kind kind;
    fwsv_order order;
    uint32_t block_size;    /* as given to the checker: 0 for the image whole */
    uint32_t stated_length; /* the file length the receiver was told */
    uint32_t image_length;  /* the image length that the stated length fixes */
    /* The outcome: FWSV_OK for a good file, else the failure, whether it
     * shows at begin, at a feed or at finish. */
    fwsv_status outcome;
    uint32_t fail_block;
    uint32_t fail_image_offset;
    uint32_t fail_file_offset;
    uint32_t fail_found;
    uint32_t fail_computed;
    uint32_t fail_received; /* FWSV_ERR_SHORT, FWSV_ERR_EXTRA */
    /* Image bytes and blocks verified when the check ends. */
    uint32_t verified;
    uint32_t blocks;
    /* Whether the trailing word has come whole by then. */
    int has_trailing_word;
} fwsd_fixture;

typedef struct {
    uint32_t fixture; /* the file whose trailing word the name is held against */
    const char* name;
    fwsv_status expected;
} fwsd_name_case;

extern const fwsd_fixture fwsd_fixtures[];
extern const uint32_t fwsd_fixture_count;
extern const fwsd_name_case fwsd_name_cases[];
extern const uint32_t fwsd_name_case_count;

#endif /* FWSEAL_DEVICE_FIXTURES_H */
