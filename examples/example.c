/* Tells, for each PDF named on the command line, whether it is signed. */
#include <stdio.h>

#include "pdfsign.h"

int main(int argc, char **argv) {
    int i, status = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE.pdf...\n", argv[0]);
        return 2;
    }
    for (i = 1; i < argc; i++) {
        int result = pdfsign_is_signed(argv[i]);
        if (result < 0) {
            fprintf(stderr, "%s: cannot be opened\n", argv[i]);
            status = 2;
            continue;
        }
        printf("%s: %s\n", argv[i], result ? "signed" : "not signed");
    }
    return status;
}
