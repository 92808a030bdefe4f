// The document security store's reader on arbitrary files: it must stay
// within the file and its limits, and release what it took.
#include <cstdlib>

#include "fuzz_input.h"
#include "pdf/dss_reader.h"

static void check_list(const dss_list &list) {
    if (list.count < 0 || list.count > kMaxDssItems) abort();
    for (int i = 0; i < list.count; i++)
        if (!list.items[i] || list.lens[i] > kMaxDssItemBytes) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_file file(data, size);
    window_reader r;
    if (!window_open(&r, file.path, 4096)) abort();
    dss_contents dss;
    if (read_dss(&r, &dss)) {
        check_list(dss.certs);
        check_list(dss.ocsps);
        check_list(dss.crls);
    }
    dss_free(&dss);
    window_close(&r);
    return 0;
}
