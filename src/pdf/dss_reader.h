// The document security store of a file (the catalog's /DSS): the decoded
// streams that its /Certs, /OCSPs and /CRLs arrays name, read by windows,
// for verification to take certificates and revocation data from.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/window_reader.h"

// Streams of each array taken, at most, and the bytes of one, decoded.
constexpr int kMaxDssItems = 64;
constexpr size_t kMaxDssItemBytes = 8u << 20;

// The decoded streams of one array, in its order; a stream that cannot be
// had (not a stream, too large, a filter other than FlateDecode) is left
// out.
struct dss_list {
    uint8_t *items[kMaxDssItems];  // owned
    size_t lens[kMaxDssItems];
    int count;
};

struct dss_contents {
    dss_list certs, ocsps, crls;
    int64_t at;  // the header of the DSS's object (the catalog's when it is inline), -1 when not known
};

// Reads the store of the file of r into *out: every list empty when the
// file has none or it does not read.  False when memory runs out or a read
// fails (r->failed: the file changed while it was read).  Call dss_free
// afterwards in either case.
bool read_dss(window_reader *r, dss_contents *out);
void dss_free(dss_contents *dss);
