// Discovery of signature dictionaries through the window reader: where each
// one's ranges and /Contents lie, and the values that verification reads
// from a dictionary beside its SignedData.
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
// later start up to the hit.
struct search_memo {
    const char *text;
    int64_t from;  // -1 before the first search
    int64_t hit;
};

// The first occurrence of m->text at or after `from`, or -1, through the memo.
int64_t find_text_memo(window_reader *r, size_t from, search_memo *m);

// The searches of one scan, and the numbers of the last /ByteRange read
// (a run of markers shares one).
struct signature_scan {
    search_memo spaced_marker, compact_marker, endobj, name, m_key;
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

// Position of the first `c` in [from, from + reach), bounded by n; -1 when none.
int64_t find_byte_within(window_reader *r, size_t n, size_t from, size_t reach, int c);

// Decodes the file's `digits` hexadecimal digits at `from` into out, pair
// by pair, up to the first pair that is not one (an odd last digit is
// ignored): the bytes decoded.
size_t decode_hex_file(window_reader *r, size_t from, size_t digits, uint8_t *out);

// The eight characters of a PDF date written after "/M": finds "/M" at or
// after `from`, its "(" within 50 bytes, skips "D:", and returns the position
// of the first of the next eight characters when they all lie in the file
// and the first `digits` of them are decimal digits; -1 otherwise.
int64_t find_m_date(window_reader *r, size_t from, int digits, search_memo *m_key);
// "YYYY-MM-DD" from the eight characters YYYYMMDD at `at`.
void format_pdf_date(window_reader *r, int64_t at, char *out, size_t size);

// The signer's name from the dictionary's /Name ("CN=" and the name, or
// "Unknown"), for when the SignedData gave none.
void fallback_signer(window_reader *r, size_t from, char *out, size_t size, search_memo *name);

// True when the signature's object has /SubFilter /ETSI.CAdES.detached.
bool is_pades_dictionary(window_reader *r, const sig_place &place);
