// Discovery of signature dictionaries through the window reader: where each
// one's ranges and /Contents lie, and the values that verification reads
// from a dictionary beside its SignedData, asked of the PDF layer as tokens.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/window_reader.h"

// Most signature dictionaries that one verification checks.
constexpr int kMaxSignatures = 16;

// Where one signature's parts lie, found by the scan and checked once the
// file has been hashed.
struct sig_place {
    size_t marker;
    bool timestamp;  // a document time-stamp (/Type /DocTimeStamp), not a signature
    bool usable;     // its ranges and its /Contents were read
    size_t range[4];
    bool closed;     // "]" follows the four numbers
    int64_t open, close;  // its /Contents string from "<" to ">"
    size_t from, to;      // its object: after the "obj" before the marker, to its "endobj"
};

// The scan passes over candidates one after another, and each candidate
// searches the rest of the file for its keys: in a hostile file of many
// markers (and no usable dictionary) the same search would run to the end
// once per marker.  A search remembers its last answer: the first
// occurrence at or after `from` is `hit` (-1: none), and so it is for every
// later start up to the hit.  A search for a name finds it written whole.
struct search_memo {
    const char *text;  // the text, or the name without its "/"
    bool name;
    int64_t from;  // -1 before the first search
    int64_t hit;
};

// The searches of one scan, and the numbers of the last /ByteRange read
// (a run of markers shares one).
constexpr int kMarkerForms = 4;  // "/Type /Sig", "/Type/Sig", and the same of /DocTimeStamp
struct signature_scan {
    search_memo markers[kMarkerForms];
    search_memo endobj, name, m_key;
    int64_t range_at;  // the "[" whose numbers are in range, or -1
    bool range_ok;
    bool range_closed;  // the four numbers are followed by "]"
    size_t range[4];
};

// The searches of a new scan, none made yet.
signature_scan new_signature_scan();

// Finds up to kMaxSignatures signature dictionaries, in the order of the
// file: their places; returns how many.  *more tells whether another one
// follows them, which the report then leaves unchecked.
int scan_signatures(window_reader *r, sig_place *places, signature_scan *scan, bool *more);

// The text of the first /M at or after `from` when its value is a literal
// string that begins within 50 bytes of the key: its bytes after an
// optional "D:" (at most size - 1 of them) into out, zero-terminated; their
// count, or -1 when there is no such /M.
int m_date_text(window_reader *r, size_t from, search_memo *m_key, char *out, size_t size);

// The signer's name from the first /Name at or after `from`: "CN=" and the
// text of its string as UTF-8 (a literal of at most 127 bytes beginning
// within 50 bytes of the key, or a hexadecimal one whose ">" lies within
// 520 bytes of its "<"), else "Unknown".  For when the SignedData gave none.
void fallback_signer(window_reader *r, size_t from, char *out, size_t size, search_memo *name);

// True when the signature's object has /SubFilter /ETSI.CAdES.detached.
bool is_pades_dictionary(window_reader *r, const sig_place &place);
