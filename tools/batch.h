/* batch -- signing many files with one signer handle on several threads,
 * each into a folder under its own name, with progress on a terminal. */
#ifndef PDFSIGN_TOOL_BATCH_H
#define PDFSIGN_TOOL_BATCH_H

#include "pdfsign.h"

/* Signs inputs[0, count) into output_dir with signer on `jobs` threads (at
 * least 1), each with the options; one line on standard error per failure
 * (and per warning), "signed N of COUNT" kept up to date there when it is a
 * terminal.  The number of inputs that were not signed, or -1 when memory
 * runs out before any is. */
int sign_batch(pdfsign_signer *signer, const char *const *inputs, int count, const char *output_dir, int jobs,
               const pdfsign_options *options);

/* The name that the signed copy of input takes in output_dir: the part of
 * input after its last slash. */
const char *batch_output_name(const char *input);

#endif
