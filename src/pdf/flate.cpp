// Flate decoding: zlib streams (RFC 1950) of deflate data (RFC 1951) into a
// buffer that the caller supplies.  No allocation, no state between calls:
// the fixed code is a constant.
#include "pdf/flate.h"

#include "pdf/deflate_format.h"

#include <cstring>

namespace {

constexpr int MAXBITS = 15;        // longest Huffman code
constexpr int MAXLCODES = 286;     // literal/length codes a dynamic block may use
constexpr int MAXDCODES = 30;      // distance codes a dynamic block may use
constexpr int FIXLCODES = 288;     // literal/length codes of the fixed code
constexpr size_t MAX_CAPACITY = 1073741824;  // 1 GiB

// Huffman codes are decoded through tables indexed by the next ROOT bits of
// input (least significant first); longer codes go through a second-level
// table.  Each entry packs what the symbol means with the length of its code:
//   bits 0-5   bits consumed: the code's length plus, for a length or a
//              distance, its extra bits (at most 15 + 13), so that the entry
//              itself is a shift count of 0..63 (modulo 64)
//   bit 6      set for a literal or a pair of them
//   bit 7      set for the kinds that neither give bytes nor a length or a
//              distance: end of block, link and the errors
//   bits 8-11  kind
//   bits 12-15 extra bits to read after the code (sub-table index bits for LINK)
//   bits 16-31 value: literal or code-length symbol, length or distance base,
//              sub-table offset for LINK
enum : uint32_t {
    K_LIT = 0,     // a literal byte, or a symbol of the code-length code
    K_LIT2 = 1,    // two literals whose codes fit in the root together: value
                   // holds the first in its low byte, the second above
    K_BASE = 2,    // a length or a distance: value plus extra bits
    K_END = 3,     // end of block
    K_LINK = 4,    // the code continues in a sub-table
    K_BAD = 5,     // no code has these bits: a data error once 15 bits are there
    K_BADSYM = 6,  // literal/length symbols 286 and 287 of the fixed code
};

constexpr uint32_t LITERAL = 0x40;
constexpr uint32_t SPECIAL = 0x80;

constexpr uint32_t entry(uint32_t kind, uint32_t extra, uint32_t value) {
    const uint32_t flag = kind <= K_LIT2 ? LITERAL : kind == K_BASE ? 0 : SPECIAL;
    return flag | kind << 8 | extra << 12 | value << 16;
}
constexpr uint32_t e_kind(uint32_t e) { return e >> 8 & 15; }
constexpr bool e_literal(uint32_t e) { return (e & LITERAL) != 0; }  // one or two
constexpr bool e_special(uint32_t e) { return (e & SPECIAL) != 0; }
constexpr uint32_t e_extra(uint32_t e) { return e >> 12 & 15; }
constexpr uint32_t e_total(uint32_t e) { return e & 63; }
constexpr uint32_t e_len(uint32_t e) { return e_total(e) - e_extra(e); }  // the code alone
constexpr uint32_t e_value(uint32_t e) { return e >> 16; }

// What each symbol of the three alphabets means, without its code length.
struct symbol_meanings {
    uint32_t litlen[FIXLCODES];
    uint32_t dist[MAXDCODES];
    uint32_t clen[19];
};

constexpr symbol_meanings make_meanings() {
    symbol_meanings m{};
    for (uint32_t s = 0; s < 256; s++) m.litlen[s] = entry(K_LIT, 0, s);
    m.litlen[256] = entry(K_END, 0, 0);
    for (uint32_t s = 257; s < 286; s++)
        m.litlen[s] = entry(K_BASE, LENGTH_EXTRA[s - 257], LENGTH_BASE[s - 257]);
    m.litlen[286] = m.litlen[287] = entry(K_BADSYM, 0, 0);
    for (uint32_t s = 0; s < MAXDCODES; s++) m.dist[s] = entry(K_BASE, DIST_EXTRA[s], DIST_BASE[s]);
    for (uint32_t s = 0; s < 19; s++) m.clen[s] = entry(K_LIT, 0, s);
    return m;
}
constexpr symbol_meanings MEANINGS = make_meanings();

// A decoding table of SIZE entries with ROOT index bits.  Sizes hold every
// complete code: a sub-table of 2^k entries serves at least k + 1 codes, so
// 288 codes need at most 72 sub-tables of 8 entries under a 12-bit root,
// and 30 codes at most 416 entries of sub-tables under an 8-bit root.  The
// 12-bit root decodes nearly every literal/length code in one lookup, and
// holds two literals at once more often than a smaller one (which a block
// header builds faster, but which measured slower on text).
template <int SIZE, int ROOT>
struct huffman {
    uint16_t count[MAXBITS + 1];  // number of codes of each length
    uint32_t table[SIZE];
};
using litlen_code = huffman<4096 + 576, 12>;
using dist_code = huffman<256 + 416, 8>;
using clen_code = huffman<128, 7>;

constexpr uint32_t reverse_bits(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; i++, code >>= 1) r = r << 1 | (code & 1);
    return r;
}

// Builds the code of n symbols from their code lengths and the meanings of
// the symbols, each symbol's code (bits reversed, as the input holds them)
// into code[0, n).  Returns 0 for a complete code (or one without any
// codes), the number of unused 15-bit codes for an incomplete one, or a
// negative number for an over-subscribed one (the table is then not built).
template <int SIZE, int ROOT>
constexpr int construct(huffman<SIZE, ROOT> &h, const uint8_t *lengths, int n, const uint32_t *meaning,
                        uint32_t *code) {
    for (int len = 0; len <= MAXBITS; len++) h.count[len] = 0;
    for (int s = 0; s < n; s++) h.count[lengths[s]]++;
    int left = 1;
    for (int len = 1; len <= MAXBITS; len++) {
        left = (left << 1) - h.count[len];
        if (left < 0) return left;
    }
    // Bits that match no code exist only in an incomplete code: a complete
    // one fills every entry that a lookup can reach.
    if (left > 0)
        for (int i = 0; i < SIZE; i++) h.table[i] = entry(K_BAD, 0, 0);
    if (h.count[0] == n) return 0;

    // First canonical code of each length (RFC 1951 section 3.2.2).
    uint32_t next[MAXBITS + 1] = {};
    for (int len = 2; len <= MAXBITS; len++) next[len] = (next[len - 1] + h.count[len - 1]) << 1;
    // Longest code below each root prefix, to size the sub-tables, and the
    // prefixes that have one in the order they first appear.
    uint8_t longest[1 << ROOT] = {};
    uint16_t prefixes[FIXLCODES] = {};
    int nprefixes = 0;
    for (int s = 0; s < n; s++) {
        int len = lengths[s];
        code[s] = 0;
        if (len == 0) continue;
        code[s] = reverse_bits(next[len]++, len);
        if (len > ROOT) {
            uint32_t prefix = code[s] & ((1u << ROOT) - 1);
            if (longest[prefix] == 0) prefixes[nprefixes++] = static_cast<uint16_t>(prefix);
            if (longest[prefix] < len) longest[prefix] = static_cast<uint8_t>(len);
        }
    }
    // The root, doubled a length at a time: the entries for the codes up
    // to len - 1 bits repeat in the upper half of the first 2^len entries,
    // and each code of len bits takes its one entry there.  What no short
    // code reaches stays as entry 0 began, until a link takes it below.
    int sorted[FIXLCODES] = {};
    int start[MAXBITS + 2] = {};
    for (int len = 1; len <= MAXBITS; len++) start[len + 1] = start[len] + h.count[len];
    int placed[MAXBITS + 1] = {};
    for (int s = 0; s < n; s++)
        if (lengths[s]) sorted[start[lengths[s]] + placed[lengths[s]]++] = s;
    h.table[0] = entry(K_BAD, 0, 0);
    for (int len = 1; len <= ROOT; len++) {
        const uint32_t half = 1u << (len - 1);
        for (uint32_t i = 0; i < half; i++) h.table[half + i] = h.table[i];
        for (int k = start[len]; k < start[len + 1]; k++) {
            const int s = sorted[k];
            h.table[code[s]] = meaning[s] | (static_cast<uint32_t>(len) + e_extra(meaning[s]));
        }
    }
    // Sub-tables one after another; a root entry links to its sub-table.
    int used = 1 << ROOT;
    for (int p = 0; p < nprefixes; p++) {
        const uint32_t prefix = prefixes[p];
        int bits = longest[prefix] - ROOT;
        if (used + (1 << bits) > SIZE) continue;  // only incomplete codes get here
        h.table[prefix] = entry(K_LINK, static_cast<uint32_t>(bits), static_cast<uint32_t>(used)) | ROOT;
        used += 1 << bits;
    }
    for (int k = start[ROOT + 1]; k < start[MAXBITS + 1]; k++) {
        const int s = sorted[k], len = lengths[s];
        uint32_t e = meaning[s] | (static_cast<uint32_t>(len) + e_extra(meaning[s]));
        uint32_t link = h.table[code[s] & ((1u << ROOT) - 1)];
        if (e_kind(link) != K_LINK) continue;
        uint32_t high = code[s] >> ROOT;
        for (uint32_t i = high; i < (1u << e_extra(link)); i += 1u << (len - ROOT))
            h.table[e_value(link) + i] = e;
    }
    return left;
}

// Joins, in the root of a literal/length table, each literal's entry with
// the literal that the remaining root bits decode to, when that code lies
// wholly within them: one lookup then yields two literals.  The pairs are
// written from the codes: a literal of length l1 and one of length l2 that
// fits in the ROOT - l1 bits left fill every 2^(l1 + l2)-th entry from
// their joined codes, so each entry that holds a pair is written once and
// no other is read.
template <int SIZE, int ROOT>
constexpr void pair_literals(huffman<SIZE, ROOT> &h, const uint8_t *lengths, const uint32_t *code) {
    // The literals with codes shorter than the root, by length, in symbol order.
    int start[ROOT + 1] = {};
    for (int s = 0; s < 256; s++)
        if (lengths[s] > 0 && lengths[s] < ROOT) start[lengths[s]]++;
    for (int len = 1, at = 0; len <= ROOT; len++) {
        const int count = start[len];
        start[len] = at;
        at += count;
    }
    uint8_t literal[256] = {};
    int filled[ROOT] = {};
    for (int s = 0; s < 256; s++)
        if (lengths[s] > 0 && lengths[s] < ROOT) literal[start[lengths[s]] + filled[lengths[s]]++] = static_cast<uint8_t>(s);
    for (int l1 = 1; l1 < ROOT; l1++)
        for (int a = start[l1]; a < start[l1 + 1]; a++)
            for (int l2 = 1; l2 <= ROOT - l1; l2++)
                for (int b = start[l2]; b < start[l2 + 1]; b++) {
                    const uint32_t pair =
                        entry(K_LIT2, 0, literal[a] | static_cast<uint32_t>(literal[b]) << 8) | static_cast<uint32_t>(l1 + l2);
                    for (uint32_t i = code[literal[a]] | code[literal[b]] << l1; i < (1u << ROOT); i += 1u << (l1 + l2))
                        h.table[i] = pair;
                }
}

// The fixed code of RFC 1951 section 3.2.6, built at compile time.
struct fixed_codes {
    litlen_code lit;
    dist_code dist;
};

constexpr fixed_codes make_fixed() {
    fixed_codes f{};
    uint8_t lengths[FIXLCODES] = {};
    uint32_t code[FIXLCODES] = {};
    for (int s = 0; s < FIXLCODES; s++) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    construct(f.lit, lengths, FIXLCODES, MEANINGS.litlen, code);
    pair_literals(f.lit, lengths, code);
    for (int s = 0; s < MAXDCODES; s++) lengths[s] = 5;
    construct(f.dist, lengths, MAXDCODES, MEANINGS.dist, code);
    return f;
}
constexpr fixed_codes FIXED = make_fixed();

// Outcome of a decoding step.  DATA stops the decoding with the bytes so
// far; SHORT (input exhausted) and FULL (output capacity) fail the call.
enum status { OK, DATA, SHORT, FULL };

struct inflate_state {
    const uint8_t *in;  // deflate data, after the zlib header
    size_t in_len;
    size_t in_pos;      // bytes moved into the bit buffer so far
    uint64_t bitbuf;    // pending bits, least significant first
    unsigned bitcnt;
    uint8_t *out;       // not used when measuring
    size_t out_cap;
    size_t out_pos;     // bytes produced
};

// Tops the bit buffer up a byte at a time while input remains, to at least
// 56 bits and at most 63.
void refill(inflate_state &s) {
    while (s.bitcnt <= 55 && s.in_pos < s.in_len) {
        s.bitbuf |= static_cast<uint64_t>(s.in[s.in_pos++]) << s.bitcnt;
        s.bitcnt += 8;
    }
}

void drop(inflate_state &s, unsigned n) {
    s.bitbuf >>= n;
    s.bitcnt -= n;
}

// Takes n bits (n <= 32) into *v; SHORT when the input has run out.
status bits(inflate_state &s, unsigned n, uint32_t *v) {
    if (s.bitcnt < n) refill(s);
    if (s.bitcnt < n) return SHORT;
    *v = static_cast<uint32_t>(s.bitbuf & ((uint64_t{1} << n) - 1));
    drop(s, n);
    return OK;
}

template <int SIZE, int ROOT>
uint32_t lookup(const huffman<SIZE, ROOT> &h, uint64_t bitbuf) {
    uint32_t e = h.table[bitbuf & ((1u << ROOT) - 1)];
    if (e_special(e) && e_kind(e) == K_LINK)
        e = h.table[e_value(e) + ((bitbuf >> ROOT) & ((1u << e_extra(e)) - 1))];
    return e;
}

// Decodes one symbol into *e with exact accounting of the input: bits that
// match no code are a data error once 15 of them are there, and SHORT when
// the input ends before a code is complete.
template <int SIZE, int ROOT>
status decode(inflate_state &s, const huffman<SIZE, ROOT> &h, uint32_t *e) {
    refill(s);
    *e = lookup(h, s.bitbuf);
    if (e_kind(*e) == K_BAD) return s.bitcnt >= MAXBITS ? DATA : SHORT;
    if (e_len(*e) > s.bitcnt) return SHORT;
    drop(s, e_len(*e));
    return OK;
}

// Copies a match of len bytes from dist bytes back; the caller has checked
// the distance and the room.
void copy_match(uint8_t *to, size_t dist, size_t len) {
    const uint8_t *from = to - dist;
    for (size_t i = 0; i < len; i++) to[i] = from[i];
}

uint64_t load_le64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;  // x86-64 is little-endian
}

// Copies a match from 1 to 7 bytes back, which repeats the last `period`
// bytes, a word at a time: the word holds the period repeated to eight
// bytes, and is stored at steps of the largest multiple of the period that
// fits in it, two stores a turn.  The caller has checked that 8 bytes
// precede `to` and that len + 15 bytes of room follow it.
void repeat_period(uint8_t *to, size_t period, size_t len) {
    uint64_t word = load_le64(to - 8) >> (64 - 8 * period);
    for (size_t shift = 8 * period; shift < 64; shift *= 2) word |= word << shift;
    const size_t stride = 8 - 8 % period;
    for (size_t i = 0; i < len; i += 2 * stride) {
        memcpy(to + i, &word, 8);
        memcpy(to + i + stride, &word, 8);
    }
}

// Decodes the symbols of one compressed block up to its end.  The first
// loop runs while 16 input bytes and (unless measuring) 280 bytes of room
// remain, so that two refills of eight bytes fit in one turn, and two
// literal entries (four bytes) and a match copied eight bytes at a time
// (273 bytes at most) fit after them.  A refill leaves 56 to 63 bits
// counted and all 64 bits of the buffer real input, so that a symbol's
// table entry can be looked up before the refill that precedes its use:
// after a refill up to three literals follow without another, a length
// after one or two literals takes a second refill, and the entry of the
// next symbol is always loaded ahead.  The loop keeps the state in locals,
// which the stores of output bytes (of a type that may alias anything)
// would otherwise send back to memory at every byte.  The second loop
// finishes the block symbol by symbol with exact checks.
template <bool MEASURE>
status codes(inflate_state &s, const litlen_code &lit, const dist_code &dist) {
    const uint8_t *const in = s.in;
    const size_t in_len = s.in_len;
    size_t in_pos = s.in_pos, out_pos = s.out_pos;
    uint64_t bitbuf = s.bitbuf;
    unsigned bitcnt = s.bitcnt;
    uint8_t *const out = s.out;
    const size_t out_cap = s.out_cap;
    status fast = OK;
    bool ended = false;
    // The loop runs while in_pos < in_end and out_pos < out_end.
    const size_t in_end = in_len >= 15 ? in_len - 15 : 0;
    const size_t out_end = MEASURE ? SIZE_MAX : out_cap >= 279 ? out_cap - 279 : 0;
    // Only the low six bits of bitcnt count: whole entries are subtracted
    // from it, which leaves their upper bits there, and the shifts of the
    // bit buffer take the count modulo 64 anyway.
    auto refill = [&] {
        bitbuf |= load_le64(in + in_pos) << (bitcnt & 63);
        in_pos += (~bitcnt & 63) >> 3;
        bitcnt |= 56;
    };
    // One literal or a pair: two bytes are stored either way (the room
    // allows it), and the count moves by one or two.
    auto put_literal = [&](uint32_t e) {
        bitbuf >>= e_total(e);
        bitcnt -= e;
        if (!MEASURE) {
            const uint16_t two = static_cast<uint16_t>(e_value(e));
            memcpy(out + out_pos, &two, 2);
        }
        out_pos += 1 + e_kind(e);
    };
    if (in_pos < in_end) refill();
    uint32_t e = lookup(lit, bitbuf);
    while (in_pos < in_end && out_pos < out_end) {
        refill();
        if (e_literal(e)) {
            put_literal(e);
            e = lookup(lit, bitbuf);
            if (e_literal(e)) {
                put_literal(e);
                e = lookup(lit, bitbuf);
                if (e_literal(e)) {
                    put_literal(e);
                    e = lookup(lit, bitbuf);
                    continue;
                }
            }
            refill();
        }
        // A length or a distance: code and extra bits go in one shift, the
        // extra bits are read from the bits before it.
        uint64_t before = bitbuf;
        bitbuf >>= e_total(e);
        bitcnt -= e;
        if (e_special(e)) {
            ended = e_kind(e) == K_END;
            fast = ended ? OK : DATA;
            break;
        }
        const size_t len = e_value(e) + ((before & ((uint64_t{1} << e_total(e)) - 1)) >> e_len(e));
        const uint32_t d = lookup(dist, bitbuf);  // a distance, or no code
        if (e_special(d)) {
            fast = DATA;
            break;
        }
        before = bitbuf;
        bitbuf >>= e_total(d);
        bitcnt -= d;
        const size_t back = e_value(d) + ((before & ((uint64_t{1} << e_total(d)) - 1)) >> e_len(d));
        e = lookup(lit, bitbuf);
        if (back > out_pos) {
            fast = DATA;
            break;
        }
        if (!MEASURE) {
            uint8_t *to = out + out_pos;
            if (back >= 8) {
                // Three words at once cover most matches; the room checked
                // above takes the bytes written past the match's end.
                const uint8_t *from = to - back;
                memcpy(to, from, 8);
                memcpy(to + 8, from + 8, 8);
                memcpy(to + 16, from + 16, 8);
                for (size_t i = 24; i < len; i += 8) memcpy(to + i, from + i, 8);
            } else if (out_pos >= 8) {
                repeat_period(to, back, len);
            } else {
                copy_match(to, back, len);
            }
        }
        out_pos += len;
    }
    s.in_pos = in_pos;
    s.out_pos = out_pos;
    bitcnt &= 63;
    s.bitbuf = bitbuf & ((uint64_t{1} << bitcnt) - 1);  // the fast refill read ahead
    s.bitcnt = bitcnt;
    if (ended) return OK;
    if (fast != OK) return fast;

    for (;;) {
        uint32_t e, x;
        status st = decode(s, lit, &e);
        if (st != OK) return st;
        uint32_t kind = e_kind(e);
        if (kind <= K_LIT2) {
            for (uint32_t i = 0, v = e_value(e); i <= kind; i++, v >>= 8) {
                if (!MEASURE) {
                    if (s.out_pos == s.out_cap) return FULL;
                    s.out[s.out_pos] = static_cast<uint8_t>(v);
                }
                s.out_pos++;
            }
            continue;
        }
        if (kind == K_END) return OK;
        if (kind != K_BASE) return DATA;
        if ((st = bits(s, e_extra(e), &x)) != OK) return st;
        size_t len = e_value(e) + x;
        uint32_t d;
        if ((st = decode(s, dist, &d)) != OK) return st;
        if (e_kind(d) != K_BASE) return DATA;
        if ((st = bits(s, e_extra(d), &x)) != OK) return st;
        size_t back = e_value(d) + x;
        if (back > s.out_pos) return DATA;
        if (!MEASURE) {
            if (len > s.out_cap - s.out_pos) return FULL;
            copy_match(s.out + s.out_pos, back, len);
        }
        s.out_pos += len;
    }
}

// A stored block: LEN and NLEN after the byte boundary, then LEN bytes.
template <bool MEASURE>
status stored(inflate_state &s) {
    drop(s, s.bitcnt & 7);
    s.in_pos -= s.bitcnt >> 3;  // whole bytes read ahead go back to the input
    s.bitbuf = 0;
    s.bitcnt = 0;
    if (s.in_len - s.in_pos < 4) return SHORT;
    const uint8_t *p = s.in + s.in_pos;
    size_t len = p[0] | p[1] << 8;
    if (len != (~(p[2] | p[3] << 8) & 0xffffu)) return DATA;
    s.in_pos += 4;
    if (s.in_len - s.in_pos < len) return SHORT;
    if (!MEASURE && len > 0) {
        if (len > s.out_cap - s.out_pos) return FULL;
        memcpy(s.out + s.out_pos, s.in + s.in_pos, len);
    }
    s.in_pos += len;
    s.out_pos += len;
    return OK;
}

// Reads the code descriptions of a dynamic block into lit and dist.
status dynamic_codes(inflate_state &s, litlen_code &lit, dist_code &dist) {
    uint32_t x;
    status st = bits(s, 14, &x);
    if (st != OK) return st;
    int nlen = static_cast<int>(x & 31) + 257;
    int ndist = static_cast<int>(x >> 5 & 31) + 1;
    int ncode = static_cast<int>(x >> 10) + 4;
    if (nlen > MAXLCODES || ndist > MAXDCODES) return DATA;

    uint8_t lengths[MAXLCODES + MAXDCODES] = {};
    for (int i = 0; i < ncode; i++) {
        if ((st = bits(s, 3, &x)) != OK) return st;
        lengths[CLEN_ORDER[i]] = static_cast<uint8_t>(x);
    }
    clen_code lencode;
    uint32_t code[MAXLCODES];
    if (construct(lencode, lengths, 19, MEANINGS.clen, code) != 0) return DATA;  // must be complete

    int index = 0;
    while (index < nlen + ndist) {
        uint32_t e;
        if ((st = decode(s, lencode, &e)) != OK) return st;
        uint32_t symbol = e_value(e);
        if (symbol < 16) {
            lengths[index++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t len = 0;
        uint32_t repeat;
        if (symbol == 16) {
            if (index == 0) return DATA;
            len = lengths[index - 1];
            if ((st = bits(s, 2, &x)) != OK) return st;
            repeat = 3 + x;
        } else if (symbol == 17) {
            if ((st = bits(s, 3, &x)) != OK) return st;
            repeat = 3 + x;
        } else {
            if ((st = bits(s, 7, &x)) != OK) return st;
            repeat = 11 + x;
        }
        if (index + static_cast<int>(repeat) > nlen + ndist) return DATA;
        while (repeat--) lengths[index++] = len;
    }
    if (lengths[256] == 0) return DATA;

    // An incomplete code is accepted only as a single code of length 1.
    int left = construct(lit, lengths, nlen, MEANINGS.litlen, code);
    if (left < 0 || (left > 0 && !(nlen - lit.count[0] == 1 && lit.count[1] == 1))) return DATA;
    pair_literals(lit, lengths, code);
    left = construct(dist, lengths + nlen, ndist, MEANINGS.dist, code);
    if (left < 0 || (left > 0 && !(ndist - dist.count[0] == 1 && dist.count[1] == 1))) return DATA;
    return OK;
}

template <bool MEASURE>
status blocks(inflate_state &s) {
    uint32_t last, type;
    do {
        status st = bits(s, 1, &last);
        if (st == OK) st = bits(s, 2, &type);
        if (st != OK) return st;
        if (type == 0) {
            st = stored<MEASURE>(s);
        } else if (type == 1) {
            st = codes<MEASURE>(s, FIXED.lit, FIXED.dist);
        } else if (type == 2) {
            litlen_code lit;
            dist_code dist;
            st = dynamic_codes(s, lit, dist);
            if (st == OK) st = codes<MEASURE>(s, lit, dist);
        } else {
            st = DATA;
        }
        if (st != OK) return st;
    } while (!last);
    return OK;
}

}  // namespace

int inflate_decompress(const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_cap, size_t *out_len) {
    if (out_len) *out_len = 0;
    if (!src || !out_len || src_len < 2 || dst_cap > MAX_CAPACITY) return -1;
    if ((src[0] & 15) != 8 || (src[1] & 0x20) != 0) return -1;
    bool measuring = reinterpret_cast<uintptr_t>(dst) == UINTPTR_MAX;
    inflate_state s = {src + 2, src_len - 2, 0, 0, 0, measuring ? nullptr : dst, dst ? dst_cap : 0, 0};
    status st = measuring ? blocks<true>(s) : blocks<false>(s);
    if (st == SHORT || st == FULL) return -1;
    *out_len = s.out_pos;
    return 0;
}
