// Long-term validation after the signature: the DSS update with the
// certificates and revocation data of every signature, then the document
// time-stamp that an archive adds over them.
#include "sign/long_term.h"

#include <cstdlib>

#include "base/message.h"
#include "base/random.h"
#include "cms/timestamp.h"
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

// A token of the authority at tsa_url over a random hash, which names the
// authority's certificates before its document time-stamp is asked for:
// 0 with a new token (the caller frees it), or -1 with the reason in why.
static int authority_token(const pdfsign_options &o, uint8_t **token, size_t *token_len, char *why,
                           size_t why_size) {
    uint8_t hash[32];
    char authority_says[512];
    if (!fill_random(hash, sizeof hash)) {
        set_message(why, why_size, "no random hash could be drawn — nothing was written");
        return -1;
    }
    if (fetch_timestamp_token(o.tsa_url, o.tsa_timeout_seconds, hash, token, token_len, authority_says,
                              sizeof authority_says) == 0)
        return 0;
    set_message(why, why_size, "Time-stamp authority %s: %s — nothing was written", o.tsa_url, authority_says);
    return -1;
}

int add_long_term_updates(int fd, size_t *size, const char *name, const pdfsign_options &o,
                          const char *trust_path, size_t new_from, char *why, size_t why_size) {
    size_t token_len = 0;  // the authority's tokens are about this long
    if (o.ltv) {
        // An archive's time-stamp authority has its chain and data in the
        // store before its time-stamp: a token asked for first names them.
        uint8_t *token = nullptr;
        if (o.archive_timestamp && authority_token(o, &token, &token_len, why, why_size) != 0) return -1;
        trust_store issuers = {};
        trust_store_load(trust_path ? trust_path : kSystemTrustBundle, &issuers);  // an empty store finds no issuer
        int added = append_dss(fd, size, name, new_from, &issuers, token, token_len, o.tsa_timeout_seconds, why, why_size);
        trust_store_free(&issuers);
        free(token);
        if (added != 0) return -1;
    }
    if (o.archive_timestamp)
        return append_document_timestamp(fd, size, name, o.tsa_url, o.tsa_timeout_seconds, token_len, why,
                                         why_size);
    return 0;
}
