/* A C99 host of the public header, linked against the shared library. */
#include <stdio.h>
#include <string.h>

#include "pdfsign.h"

/* Calls the library from C and compares each result with a fixed expectation. A mismatch is
   printed and counted without stopping the run, and the count decides the exit status. */
static int failures;

static void check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

int main(void) {
    qv_sha256_ctx ctx;
    qv_bn number;
    pdf_doc doc;
    qv_pfx pfx;

    check(pdfsign_init() == 1, "pdfsign_init returns 1");
    check(strcmp(pdfsign_last_error(), "") == 0, "no error after init");
    check(strcmp(pdfsign_last_warnings(), "") == 0, "no warnings after init");
    check(pdfsign_is_signed("/nonexistent/file.pdf") == -1, "missing file is -1");
    check(pdfsign_is_signed(NULL) == 0, "NULL path is 0");
    check(pdfsign_sign(NULL, "out.pdf", "cert.pem", NULL, NULL, NULL) == 0, "NULL input fails");
    /* Reads the message left by the failed call just above, so no other library call may come
       between them. */
    check(strcmp(pdfsign_last_error(), "Invalid NULL arguments") == 0, "NULL message");
    /* Compares just the literal's 15 characters; the rest of the report may vary. */
    check(strncmp(pdfsign_verify(NULL), "{\"signed\":false", 15) == 0, "report for NULL path");
    pdfsign_cleanup();
    check(strcmp(pdfsign_last_error(), "") == 0, "no error after cleanup");

    /* The records are plain C. */
    memset(&ctx, 0, sizeof ctx);
    memset(&number, 0, sizeof number);
    memset(&doc, 0, sizeof doc);
    memset(&pfx, 0, sizeof pfx);
    check(sizeof number.limb / sizeof number.limb[0] == QV_BN_MAX_LIMBS, "limb capacity");
    /* Nothing was loaded, so this exercises freeing all-zero records. */
    pdf_doc_free(&doc);
    qv_pfx_free(&pfx);

    if (failures) return 1;
    printf("C consumer: all checks passed\n");
    return 0;
}
