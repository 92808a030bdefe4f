/* A host program as an application would be: signs one file through the
 * shared library.  bench_sign times it as a whole process.
 *   sign_host INPUT OUTPUT CREDENTIALS */
#include <stdio.h>

#include "pdfsign.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s INPUT OUTPUT CREDENTIALS\n", argv[0]);
        return 2;
    }
    if (pdfsign_sign(argv[1], argv[2], argv[3], NULL, NULL, NULL) == 1) return 0;
    fprintf(stderr, "%s\n", pdfsign_last_error());
    return 1;
}
