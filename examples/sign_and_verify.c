/* A host program of libpdfsign: signs a PDF twice with the same credentials,
 * once invisibly and once with a visible box on the first page, then
 * verifies both copies and prints their reports.
 *
 *   sign_and_verify IN.pdf CREDENTIALS OUTDIR
 *
 * A PKCS#12 password is read from the environment variable PDFSIGN_PASSWORD
 * (PEM credentials need none). */
#include <stdio.h>
#include <stdlib.h>

#include "pdfsign.h"

int main(int argc, char **argv) {
    char invisible[4096], visible[4096];
    const char *password = getenv("PDFSIGN_PASSWORD");
    if (argc != 4) {
        fprintf(stderr, "usage: %s IN.pdf CREDENTIALS OUTDIR\n", argv[0]);
        return 2;
    }
    snprintf(invisible, sizeof invisible, "%s/signed-invisible.pdf", argv[3]);
    snprintf(visible, sizeof visible, "%s/signed-visible.pdf", argv[3]);

    if (!pdfsign_sign(argv[1], invisible, argv[2], password, "Approved", "Example office")) {
        fprintf(stderr, "signing failed: %s\n", pdfsign_last_error());
        return 1;
    }
    /* A 220 x 60 point box, 36 points from the lower-left corner of page 1. */
    if (!pdfsign_sign_visible(argv[1], visible, argv[2], password, 1, 36, 36, 220, 60, "Approved",
                              "Example office")) {
        fprintf(stderr, "signing failed: %s\n", pdfsign_last_error());
        return 1;
    }
    printf("%s: %s\n", invisible, pdfsign_verify(invisible));
    printf("%s: %s\n", visible, pdfsign_verify(visible));
    return 0;
}
