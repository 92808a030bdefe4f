// The Document Security Store: the signatures of the written document
// found in its index, their certificates and those of their time-stamp
// tokens gathered with their issuers, revocation data fetched for each but
// the self-signed ones, and the update of streams, the /DSS dictionary with
// its /VRI and the catalog written after the document.
#include "sign/dss.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/bytes.h"
#include "base/message.h"
#include "base/output_file.h"
#include "cms/der.h"
#include "cms/oids.h"
#include "cms/revocation_fetch.h"
#include "cms/signed_data.h"
#include "cms/x509.h"
#include "crypto/sha1.h"
#include "io/signing_copy.h"
#include "pdf/reader.h"
#include "pdf/syntax.h"
#include "sign/dict_text.h"
#include "sign/document.h"
#include "sign/update.h"
#include "sign/xref_section.h"

// Bounds of one store: its items of each kind, the signatures given a
// /VRI entry, and the items one entry names of each kind.
static constexpr int kMaxItems = 128;
static constexpr int kMaxEntries = 64;
static constexpr int kMaxRefs = 32;

// An item of the store: DER bytes, owned; an earlier store's stream
// (kept) is named by its number, a new one gets its number when written.
struct dss_item {
    uint8_t *der;
    size_t len;
    int32_t num;
    bool kept;
};

struct item_list {
    dss_item v[kMaxItems];
    int n;
};

struct ref_list {
    int v[kMaxRefs];
    int n;
};

// A /VRI entry: the key, and the items it names by their index.  An
// entry without a key gathers what the store must hold for a time-stamp
// yet to come, and is not written.
struct vri_entry {
    char key[2 * kSha1Length + 1];
    ref_list certs, ocsps, crls;
};

// Everything one update of the store gathers, released with it.
struct dss_content {
    item_list certs, ocsps, crls;
    vri_entry entries[kMaxEntries];
    int nentries;
    int revocation_of[kMaxItems];  // per certificate: index into ocsps (>= 0), crls (-2 - index), or -1
};

static void dss_content_free(dss_content *c) {
    for (item_list *list : {&c->certs, &c->ocsps, &c->crls})
        for (int i = 0; i < list->n; i++) free(list->v[i].der);
    free(c);
}

// The index of der among the list's items, added as a copy when it is not
// there: -1 when the list is full or memory ran out.
static int item_index(item_list *list, const uint8_t *der, size_t len) {
    for (int i = 0; i < list->n; i++)
        if (list->v[i].len == len && memcmp(list->v[i].der, der, len) == 0) return i;
    if (list->n == kMaxItems) return -1;
    uint8_t *copy = static_cast<uint8_t *>(malloc(len ? len : 1));
    if (!copy) return -1;
    memcpy(copy, der, len);
    list->v[list->n] = {copy, len, 0, false};
    return list->n++;
}

static bool add_ref(ref_list *refs, int index) {
    if (index < 0) return false;
    for (int i = 0; i < refs->n; i++)
        if (refs->v[i] == index) return true;
    if (refs->n == kMaxRefs) return false;
    refs->v[refs->n++] = index;
    return true;
}

// Adds every certificate of a SignedData's certificates field (tag 0:
// none) to the store and to the entry: false when one does not fit.
static bool add_certificates(dss_content *c, vri_entry *entry, const der_elem &certs) {
    if (!certs.tag) return true;
    der_walk w = walk_inside(certs);
    der_elem cert;
    while (w.left) {
        if (!walk_take_any(&w, &cert)) return true;  // what does not read is no certificate
        if (cert.tag != 0x30) continue;
        if (!add_ref(&entry->certs, item_index(&c->certs, cert.start, cert.total))) return false;
    }
    return true;
}

// Adds the certificates that the value of /Contents (der, a SignedData or
// a time-stamp token) carries, and those of its signature time-stamp.
static bool add_signature_certificates(dss_content *c, vri_entry *entry, const uint8_t *der, size_t len) {
    signed_data_view v;
    if (!read_signed_data(der, len, &v)) return true;
    if (!add_certificates(c, entry, v.certs)) return false;
    der_elem token;
    signed_data_view t;
    if (!v.unsigned_attrs.tag ||
        find_attribute(v.unsigned_attrs, OID_SIGNATURE_TIMESTAMP, sizeof OID_SIGNATURE_TIMESTAMP, &token) !=
            ATTR_FOUND ||
        !read_signed_data(token.start, token.total, &t))
        return true;
    return add_certificates(c, entry, t.certs);
}

// The upper-case hexadecimal SHA-1 of der, the key of its /VRI entry.
static void vri_key(const uint8_t *der, size_t len, char key[2 * kSha1Length + 1]) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    uint8_t digest[kSha1Length];
    sha1(der, len, digest);
    for (size_t i = 0; i < kSha1Length; i++) {
        key[2 * i] = kHex[digest[i] >> 4];
        key[2 * i + 1] = kHex[digest[i] & 15];
    }
    key[2 * kSha1Length] = 0;
}

// The DER value that a /Contents string holds (the element its bytes
// begin with, without the zeros that pad the room): true with its length.
static bool contents_element(const uint8_t *bytes, size_t len, size_t *der_len) {
    der_walk w = {bytes, len};
    der_elem e;
    if (!walk_take(&w, 0x30, &e)) return false;
    *der_len = e.total;
    return true;
}

// Gathers the signature or time-stamp dictionary of object num, when it is
// one with a readable /Contents, into a new /VRI entry: 0, 1 when it is
// none, or -1 with the reason in why.
static int gather_signature(const pdf_doc *doc, int64_t num, dss_content *c, char *why, size_t why_size) {
    const uint8_t *text;
    int64_t text_len;
    if (pdf_obj_dict(doc, num, &text, &text_len) != 0) return 1;
    pdf_span s = {text, text_len};
    pdf_value dict, contents;
    pdf_dict_view view;
    if (pdf_read_value(s, 0, &dict) < 0 || !pdf_read_dict(s, dict, &view) ||
        !(pdf_dict_name_is(view, "Type", "Sig") || pdf_dict_name_is(view, "Type", "DocTimeStamp")))
        return 1;
    const pdf_value *value = pdf_dict_get(view, "Contents");
    if (!value || value->kind != PDF_HEX) return 1;
    contents = *value;
    size_t room = static_cast<size_t>(contents.end - contents.start) / 2 + 1;
    uint8_t *bytes = static_cast<uint8_t *>(malloc(room));
    if (!bytes) {
        set_message(why, why_size, "out of memory");
        return -1;
    }
    size_t len = pdf_decoded_bytes(s, contents, bytes, room), der_len;
    int result = 1;
    if (contents_element(bytes, len, &der_len)) {
        result = -1;
        if (c->nentries == kMaxEntries) {
            set_message(why, why_size, "the document has more than %d signatures", kMaxEntries);
        } else {
            vri_entry *entry = &c->entries[c->nentries++];
            vri_key(bytes, der_len, entry->key);
            if (add_signature_certificates(c, entry, bytes, der_len)) result = 0;
            else set_message(why, why_size, "the signatures carry more certificates than a store holds here");
        }
    }
    free(bytes);
    return result;
}

// "CN=..." of a certificate, for messages.
static void cert_name(const dss_item &item, char out[160]) {
    x509_cert cert;
    char cn[256] = "";
    if (x509_read(item.der, item.len, &cert) == X509_OK)
        read_name_attribute(cert.subject, OID_COMMON_NAME, sizeof OID_COMMON_NAME, cn);
    snprintf(out, 160, "CN=%.150s", cn[0] ? cn : "(no name)");
}

// Whether `issuer` issued `child`: the child names it, and its key
// verifies the child's signature.
static bool issued_by(const x509_cert &child, const x509_cert &issuer) {
    return der_same(child.issuer, issuer.subject) && certificate_signed_by(child, issuer);
}

// The index of the issuer of certificate `at` among the store's
// certificates, adding it from `issuers` when only there: -1 when it is
// self-signed (a root), -2 when no issuer is known, -3 when the store is
// full.
static int issuer_index(dss_content *c, int at, const trust_store *issuers) {
    x509_cert child, candidate;
    if (x509_read(c->certs.v[at].der, c->certs.v[at].len, &child) != X509_OK) return -2;
    if (der_same(child.issuer, child.subject) && certificate_signed_by(child, child)) return -1;
    for (int i = 0; i < c->certs.n; i++)
        if (i != at && x509_read(c->certs.v[i].der, c->certs.v[i].len, &candidate) == X509_OK &&
            issued_by(child, candidate))
            return i;
    for (int i = 0; issuers && i < issuers->count; i++) {
        const x509_cert &anchor = issuers->certs[i];
        if (!issued_by(child, anchor)) continue;
        int added = item_index(&c->certs, anchor.whole.start, anchor.whole.total);
        return added < 0 ? -3 : added;
    }
    return -2;
}

// Fetches the revocation data of certificate `at`, issued by certificate
// `issuer`, once, into the store: 0, or -1 with the reason in why.
static int fetch_for(dss_content *c, int at, int issuer, int timeout_seconds, char *why, size_t why_size) {
    if (c->revocation_of[at] != -1) return 0;
    fetched_revocation f = {};
    char reason[1024];
    const dss_item &cert = c->certs.v[at], &by = c->certs.v[issuer];
    char subject[160];
    cert_name(cert, subject);
    if (fetch_revocation(cert.der, cert.len, by.der, by.len, static_cast<int64_t>(time(nullptr)), timeout_seconds,
                         &f, reason, sizeof reason) != 0) {
        set_message(why, why_size, "no revocation data for %s: %s", subject, reason);
        return -1;
    }
    int result = -1;
    if (f.status == REVOCATION_REVOKED) {
        set_message(why, why_size, "the certificate %s is revoked", subject);
    } else {
        bool ocsp = f.kind == REVOCATION_FROM_OCSP;
        int index = item_index(ocsp ? &c->ocsps : &c->crls, f.der, f.len);
        if (index < 0) set_message(why, why_size, "the revocation data take more room than a store holds here");
        else c->revocation_of[at] = ocsp ? index : -2 - index, result = 0;
    }
    fetched_revocation_free(&f);
    return result;
}

// Completes each entry: the issuers of its certificates up to a
// self-signed one, and their revocation data.  0, or -1 with the reason.
static int complete_entries(dss_content *c, const trust_store *issuers, int timeout_seconds, char *why,
                            size_t why_size) {
    for (int i = 0; i < kMaxItems; i++) c->revocation_of[i] = -1;
    for (int e = 0; e < c->nentries; e++) {
        vri_entry *entry = &c->entries[e];
        for (int k = 0; k < entry->certs.n; k++) {  // grows by the issuers found
            int at = entry->certs.v[k];
            int issuer = issuer_index(c, at, issuers);
            char subject[160];
            if (issuer == -1) continue;
            cert_name(c->certs.v[at], subject);
            if (issuer == -2) {
                set_message(why, why_size,
                            "the issuer of %s is not known (give it in the trust store or the credentials' chain)",
                            subject);
                return -1;
            }
            if (issuer == -3 || !add_ref(&entry->certs, issuer)) {
                set_message(why, why_size, "the chain of %s is longer than a store holds here", subject);
                return -1;
            }
            if (fetch_for(c, at, issuer, timeout_seconds, why, why_size) != 0) return -1;
            int r = c->revocation_of[at];
            if (!(r >= 0 ? add_ref(&entry->ocsps, r) : add_ref(&entry->crls, -2 - r))) {
                set_message(why, why_size, "a signature needs more revocation data than a store holds here");
                return -1;
            }
        }
    }
    return 0;
}

// Gathers the certificates of the coming time-stamp's authority, as a
// token of it (may be NULL) carries them, into an entry without a key.
static int gather_authority(const uint8_t *token, size_t len, dss_content *c, char *why, size_t why_size) {
    if (!token) return 0;
    if (c->nentries == kMaxEntries) {
        set_message(why, why_size, "the document has more than %d signatures", kMaxEntries);
        return -1;
    }
    vri_entry *entry = &c->entries[c->nentries++];
    entry->key[0] = 0;
    if (add_signature_certificates(c, entry, token, len)) return 0;
    set_message(why, why_size, "the signatures carry more certificates than a store holds here");
    return -1;
}

// Gathers the signatures of the document in the mapped copy whose objects
// begin at or after new_from (0: all of them): 0, or -1 with the reason in
// why.
static int gather_signatures(const mapped_copy &copy, size_t new_from, dss_content *c, char *why,
                             size_t why_size) {
    pdf_doc doc = {};
    if (pj_doc_load_mapped(copy.data, static_cast<int64_t>(copy.len), &doc, false) != 0) {
        set_message(why, why_size, "cannot read the objects: %s", pdf_doc_error());
        return -1;
    }
    int result = 0;
    for (int32_t i = 0; i < doc.nobjs && result >= 0; i++)
        if (!new_from || (doc.objs[i].hdr >= 0 && static_cast<size_t>(doc.objs[i].hdr) >= new_from))
            result = gather_signature(&doc, doc.objs[i].num, c, why, why_size);
    pdf_doc_free(&doc);
    if (result < 0) return -1;
    if (c->nentries == 0) {
        set_message(why, why_size, "the document has no signature");
        return -1;
    }
    return 0;
}

/* ---- The update -------------------------------------------------------------- */

// The kept inner texts of the document's DSS, each NULL when absent.
struct old_store {
    char *dss, *certs, *ocsps, *crls, *vri;
    ~old_store() {
        for (char *text : {dss, certs, ocsps, crls, vri}) free(text);
    }
};

// The streams that the array inner text `refs` names, where they are
// written without a filter, into the list as kept items, so that the same
// bytes are not written again.  What does not read is only not known.
static void keep_old_items(const pdf_doc &doc, const char *refs, item_list *list) {
    if (!refs) return;
    pdf_span s = {reinterpret_cast<const uint8_t *>(refs), static_cast<int64_t>(strlen(refs))};
    pdf_value v;
    for (int64_t at = 0; at < s.len && (at = pdf_read_value(s, at, &v)) >= 0;) {
        const pdf_obj_entry *e = v.kind == PDF_REF ? pdf_obj_find(&doc, v.num) : nullptr;
        const uint8_t *text;
        int64_t text_len;
        pdf_value dict;
        pdf_dict_view view;
        if (!e || !e->has_stream || e->text || e->stream_start < 0 || e->stream_end < e->stream_start ||
            e->stream_end > doc.len || pdf_obj_dict(&doc, v.num, &text, &text_len) != 0)
            continue;
        pdf_span d = {text, text_len};
        if (pdf_read_value(d, 0, &dict) < 0 || !pdf_read_dict(d, dict, &view) || pdf_dict_get(view, "Filter"))
            continue;
        int index = item_index(list, doc.data + e->stream_start, static_cast<size_t>(e->stream_end - e->stream_start));
        if (index >= 0 && !list->v[index].kept) list->v[index].num = static_cast<int32_t>(v.num), list->v[index].kept = true;
    }
}

// Reads the DSS that the catalog names (by reference or inline), if any,
// and its streams into the lists of c.
static void read_old_store(const mapped_copy &copy, const char *catalog, old_store *old, dss_content *c) {
    pdf_doc doc = {};
    if (pj_doc_load_mapped(copy.data, static_cast<int64_t>(copy.len), &doc, false) != 0) return;
    int64_t num = dict_reference(catalog, "/DSS");
    size_t cap = 0;
    if (num > 0) copy_object_dict(&doc, num, &old->dss);
    else dict_inline_dict_inner(catalog, "/DSS", &old->dss, &cap);
    if (old->dss) {
        cap = 0;
        dict_array_inner_doc(&doc, old->dss, "/Certs", &old->certs, &cap);
        cap = 0;
        dict_array_inner_doc(&doc, old->dss, "/OCSPs", &old->ocsps, &cap);
        cap = 0;
        dict_array_inner_doc(&doc, old->dss, "/CRLs", &old->crls, &cap);
        cap = 0;
        int64_t vri = dict_reference(old->dss, "/VRI");
        if (vri > 0) copy_object_dict(&doc, vri, &old->vri);
        else dict_inline_dict_inner(old->dss, "/VRI", &old->vri, &cap);
        keep_old_items(doc, old->certs, &c->certs);
        keep_old_items(doc, old->ocsps, &c->ocsps);
        keep_old_items(doc, old->crls, &c->crls);
    }
    pdf_doc_free(&doc);
}

// One stream object of DER bytes.
static void put_stream(byte_buf *out, int32_t num, const dss_item &item) {
    put_format(out, "%d 0 obj\n<< /Length %zu >>\nstream\n", num, item.len);
    buf_put(out, item.der, item.len);
    put_text(out, "\nendstream\nendobj\n");
}

// An array's entry: the old inner text, then references to the list's
// new items (refs NULL), or to the items that refs names.
static void put_array(byte_buf *out, const char *key, const char *old, const item_list &list, const ref_list *refs) {
    put_format(out, "/%s [", key);
    if (old) {
        put_text(out, " ");
        put_text(out, old);
    }
    int count = refs ? refs->n : list.n;
    for (int i = 0; i < count; i++) {
        const dss_item &item = list.v[refs ? refs->v[i] : i];
        if (refs || !item.kept) put_format(out, " %d 0 R", item.num);
    }
    put_text(out, " ]\n");
}

static void put_vri(byte_buf *out, const dss_content &c, const char *old) {
    put_text(out, "/VRI <<");
    if (old) {
        put_text(out, " ");
        put_text(out, old);
    }
    for (int e = 0; e < c.nentries; e++) {
        const vri_entry &entry = c.entries[e];
        if (!entry.key[0]) continue;  // the coming time-stamp's authority
        char key[2 * kSha1Length + 2];
        snprintf(key, sizeof key, "/%s", entry.key);
        if (old && strstr(old, key)) continue;  // the entry of an earlier store stays
        put_format(out, "\n%s <<\n", key);
        put_array(out, "Cert", nullptr, c.certs, &entry.certs);
        if (entry.ocsps.n) put_array(out, "OCSP", nullptr, c.ocsps, &entry.ocsps);
        if (entry.crls.n) put_array(out, "CRL", nullptr, c.crls, &entry.crls);
        put_text(out, ">>");
    }
    put_text(out, " >>\n");
}

// The update's bytes: the new streams (numbered here), the DSS, the
// catalog, the section.
static int write_dss_update(byte_buf *out, size_t base, bool newline, dss_content *c, const pdf_info &info,
                            const old_store &old) {
    item_list *lists[] = {&c->certs, &c->ocsps, &c->crls};
    size_t count = 2;
    for (const item_list *list : lists) count += static_cast<size_t>(list->n);
    xref_pair *entries = static_cast<xref_pair *>(malloc(count * sizeof(xref_pair)));
    if (!entries) return -1;
    size_t k = 0;
    if (newline) put_text(out, "\n");
    int32_t num = info.last_obj + 1;
    for (item_list *list : lists)
        for (int i = 0; i < list->n; i++) {
            dss_item &item = list->v[i];
            if (item.kept) continue;
            item.num = num++;
            entries[k++] = {item.num, static_cast<int64_t>(base + out->len), 0};
            put_stream(out, item.num, item);
        }
    int32_t dss = num;
    entries[k++] = {dss, static_cast<int64_t>(base + out->len), 0};
    put_format(out, "%d 0 obj\n<<\n/Type /DSS\n", dss);
    put_array(out, "Certs", old.certs, c->certs, nullptr);
    if (c->ocsps.n || old.ocsps) put_array(out, "OCSPs", old.ocsps, c->ocsps, nullptr);
    if (c->crls.n || old.crls) put_array(out, "CRLs", old.crls, c->crls, nullptr);
    put_vri(out, *c, old.vri);
    put_text(out, ">>\nendobj\n");
    scratch_text catalog = {};
    int result = text_without_key(info.catalog, "/DSS", &catalog);
    if (result == 0) {
        entries[k++] = {info.root_num, static_cast<int64_t>(base + out->len), 0};
        put_format(out, "%d 0 obj\n<<", info.root_num);
        put_text(out, catalog.text);
        put_format(out, " /DSS %d 0 R >>\nendobj\n", dss);
        result = write_entries_xref(out, base, entries, k, &info, dss + 1);
    }
    free(entries);
    return result == 0 && out->data ? 0 : -1;
}

int append_dss(int fd, size_t *size, const char *name, size_t new_from, const trust_store *issuers,
               const uint8_t *authority_token, size_t authority_token_len, int timeout_seconds, char *why,
               size_t why_size) {
    why[0] = 0;
    dss_content *c = static_cast<dss_content *>(calloc(1, sizeof(dss_content)));
    if (!c) {
        set_message(why, why_size, "Out of memory while adding validation data to %s — nothing was written", name);
        return -1;
    }
    mapped_copy copy = {};
    pdf_info info = {};
    old_store old = {};
    byte_buf update = {};
    char reason[1536] = "";
    int result = -1;
    if (!map_copy(&copy, fd, *size)) {
        snprintf(reason, sizeof reason, "out of memory");
    } else if (read_document_info(&copy, name, 1, nullptr, &info, why, why_size) == 0) {
        read_old_store(copy, info.catalog, &old, c);
        if (gather_signatures(copy, new_from, c, reason, sizeof reason) == 0 &&
            gather_authority(authority_token, authority_token_len, c, reason, sizeof reason) == 0 &&
            complete_entries(c, issuers, timeout_seconds, reason, sizeof reason) == 0) {
            bool newline = copy.data[*size - 1] != '\n';
            if (!buf_init(&update, 65536) || write_dss_update(&update, *size, newline, c, info, old) != 0)
                snprintf(reason, sizeof reason, "out of memory");
            else if (!file_pwrite(fd, update.data, update.len, *size))
                snprintf(reason, sizeof reason, "the output could not be written");
            else
                result = 0;
        }
        if (result != 0 && reason[0])
            set_message(why, why_size, "cannot add validation data to %s: %s — nothing was written", name, reason);
    }
    if (result != 0 && !why[0])
        set_message(why, why_size, "cannot add validation data to %s: %s — nothing was written", name, reason);
    if (result == 0) *size += update.len;
    buf_free(&update);
    pdf_info_free(&info);
    unmap_copy(&copy);
    dss_content_free(c);
    return result;
}
