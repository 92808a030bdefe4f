// Long-term validation after the signature: the DSS update with the
// certificates and revocation data of every signature, then the document
// time-stamp that an archive adds over them.
#include "sign/long_term.h"

#include "cms/trust_path.h"
#include "sign/doc_timestamp.h"
#include "sign/dss.h"

const char *long_term_fault(const pdfsign_options &o, bool signing) {
    if (o.archive_timestamp && !o.ltv) return "an archive time-stamp needs the validation data (ltv) before it";
    if (o.archive_timestamp && !o.tsa_url) return "an archive time-stamp needs a time-stamp authority (tsa_url)";
    if (signing && o.ltv && !o.tsa_url) return "long-term validation needs a time-stamp authority (tsa_url)";
    if (!signing && !o.ltv) return "nothing to add: neither ltv nor archive_timestamp is asked for";
    return nullptr;
}

int add_long_term_updates(int fd, size_t *size, const char *name, const pdfsign_options &o,
                          const char *trust_path, char *why, size_t why_size) {
    if (o.ltv) {
        trust_store issuers = {};
        trust_store_load(trust_path ? trust_path : kSystemTrustBundle, &issuers);  // an empty store finds no issuer
        int added = append_dss(fd, size, name, &issuers, o.tsa_timeout_seconds, why, why_size);
        trust_store_free(&issuers);
        if (added != 0) return -1;
    }
    if (o.archive_timestamp)
        return append_document_timestamp(fd, size, name, o.tsa_url, o.tsa_timeout_seconds, why, why_size);
    return 0;
}
