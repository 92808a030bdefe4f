// The signing pipeline: credentials, the input copied and hashed, the
// update written and sealed, the output committed.
#pragma once
#include "pdfsign.h"

// The one signing routine behind the signing entry points: 1 when the
// signed copy was written, 0 with an error text otherwise.
int do_sign(const char *input_path, const char *output_path, const char *cert_path,
            const char *password, const pdfsign_options &options);
