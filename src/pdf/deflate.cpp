// Deflate encoding: hash chains find matches in the last 32 KiB, and each
// block of up to 16384 symbols is written in the cheapest of its three forms
// (dynamic Huffman codes, the fixed code, stored bytes), so that no input
// grows by more than 5 bytes per 16 KiB and the stream's 6.
#include "pdf/deflate.h"

#include <cstdlib>
#include <cstring>

#include "pdf/deflate_format.h"

namespace {

constexpr size_t WINDOW = 32768;        // farthest distance
constexpr int HASH_BITS = 15;
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 258;
constexpr int MAX_CHAIN = 64;           // earlier positions tried for a match
constexpr size_t BLOCK_SYMBOLS = 16384;  // literals and matches in one block
constexpr size_t STORED_MAX = 65535;    // bytes in one stored block
constexpr int LCODES = 286;             // literal/length symbols
constexpr int FIXED_LCODES = 288;       // those of the fixed code, two unused
constexpr int DCODES = 30;              // distance symbols
constexpr int CLCODES = 19;             // code-length symbols
constexpr int END_OF_BLOCK = 256;
constexpr size_t MAX_INPUT = size_t{1} << 30;  // positions stay within int32_t

// The length symbol (less 257) of each match length, and the distance
// symbol of each distance: distances to 256 by themselves, longer ones by
// their bits above the seventh.
struct symbol_tables {
    uint8_t length[MAX_MATCH + 1];
    uint8_t near_dist[256];  // distance - 1
    uint8_t far_dist[256];   // (distance - 1) >> 7
};

constexpr symbol_tables make_symbol_tables() {
    symbol_tables t{};
    for (int c = 0; c < 29; c++)
        for (int l = LENGTH_BASE[c]; l < LENGTH_BASE[c] + (1 << LENGTH_EXTRA[c]) && l <= MAX_MATCH; l++)
            t.length[l] = static_cast<uint8_t>(c);
    for (int c = 0; c < DCODES; c++)
        for (int d = DIST_BASE[c]; d < DIST_BASE[c] + (1 << DIST_EXTRA[c]); d++) {
            if (d <= 256) t.near_dist[d - 1] = static_cast<uint8_t>(c);
            else t.far_dist[(d - 1) >> 7] = static_cast<uint8_t>(c);
        }
    return t;
}
constexpr symbol_tables SYMBOLS = make_symbol_tables();

int distance_symbol(uint32_t dist) {
    return dist <= 256 ? SYMBOLS.near_dist[dist - 1] : SYMBOLS.far_dist[(dist - 1) >> 7];
}

// Code lengths of the fixed code (RFC 1951 section 3.2.6); its canonical
// codes count the two literal/length symbols that no block uses.
struct fixed_lengths {
    uint8_t litlen[FIXED_LCODES];
    uint8_t dist[DCODES];
};

constexpr fixed_lengths make_fixed_lengths() {
    fixed_lengths f{};
    for (int s = 0; s < FIXED_LCODES; s++) f.litlen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int s = 0; s < DCODES; s++) f.dist[s] = 5;
    return f;
}
constexpr fixed_lengths FIXED = make_fixed_lengths();

// One symbol of a block: a literal (dist 0) or a match of len bytes at dist.
struct symbol {
    uint16_t len_or_literal;
    uint16_t dist;
};

struct matcher {
    int32_t head[1 << HASH_BITS];  // latest position of each hash, or -1
    int32_t prev[WINDOW];          // the position before it with the same hash
    symbol block[BLOCK_SYMBOLS];
};

uint32_t hash3(const uint8_t *p) {
    uint32_t v = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - HASH_BITS);
}

void insert_position(matcher &m, const uint8_t *src, size_t pos) {
    uint32_t h = hash3(src + pos);
    m.prev[pos & (WINDOW - 1)] = m.head[h];
    m.head[h] = static_cast<int32_t>(pos);
}

// The longest match for src[pos] among the chain of earlier positions with
// the same hash, as its length (0 when shorter than MIN_MATCH) and *dist.
int longest_match(const matcher &m, const uint8_t *src, size_t len, size_t pos, uint32_t *dist) {
    if (len - pos < static_cast<size_t>(MIN_MATCH)) return 0;
    const int most = len - pos < static_cast<size_t>(MAX_MATCH) ? static_cast<int>(len - pos) : MAX_MATCH;
    int best = 0;
    int32_t cand = m.head[hash3(src + pos)];
    for (int tries = MAX_CHAIN; cand >= 0 && pos - cand <= WINDOW && tries > 0; tries--) {
        const uint8_t *a = src + cand, *b = src + pos;
        if (a[best] == b[best]) {
            int l = 0;
            while (l < most && a[l] == b[l]) l++;
            if (l > best) {
                best = l;
                *dist = static_cast<uint32_t>(pos - cand);
                if (l == most) break;
            }
        }
        cand = m.prev[cand & (WINDOW - 1)];
    }
    return best >= MIN_MATCH ? best : 0;
}

// Huffman code lengths for freq[0, n), none longer than limit, 0 for the
// symbols never used.  A tree is built from two queues (the leaves in order
// of weight, the inner nodes in the order they are made); when it is too
// deep, the weights are halved and it is built again.  At least two symbols
// must be used, so that the code is complete.
void code_lengths(const uint32_t *freq, int n, int limit, uint8_t *lengths) {
    uint32_t weight[2 * LCODES];
    int leaf[LCODES], parent[2 * LCODES], depth[2 * LCODES];
    int leaves = 0;
    for (int s = 0; s < n; s++) {
        lengths[s] = 0;
        if (freq[s] == 0) continue;
        int i = leaves++;
        while (i > 0 && freq[leaf[i - 1]] > freq[s]) {
            leaf[i] = leaf[i - 1];
            i--;
        }
        leaf[i] = s;
    }
    for (int i = 0; i < leaves; i++) weight[i] = freq[leaf[i]];
    for (;;) {
        int next_leaf = 0, next_inner = leaves, made = leaves;
        while (made < 2 * leaves - 1) {
            int pick[2];
            for (int k = 0; k < 2; k++) {
                bool take_leaf = next_leaf < leaves && (next_inner == made || weight[next_leaf] <= weight[next_inner]);
                pick[k] = take_leaf ? next_leaf++ : next_inner++;
            }
            weight[made] = weight[pick[0]] + weight[pick[1]];
            parent[pick[0]] = parent[pick[1]] = made++;
        }
        int deepest = 0;
        depth[made - 1] = 0;
        for (int i = made - 2; i >= 0; i--) {
            depth[i] = depth[parent[i]] + 1;
            if (depth[i] > deepest) deepest = depth[i];
        }
        if (deepest <= limit) break;
        for (int i = 0; i < leaves; i++) weight[i] = weight[i] >> 1 | 1;
    }
    for (int i = 0; i < leaves; i++) lengths[leaf[i]] = static_cast<uint8_t>(depth[i]);
}

// The canonical codes of the lengths (RFC 1951 section 3.2.2), bit-reversed
// as the least-significant-first writer sends them.
void canonical_codes(const uint8_t *lengths, int n, uint16_t *codes) {
    uint16_t count[16] = {}, next[16] = {};
    for (int s = 0; s < n; s++) count[lengths[s]]++;
    count[0] = 0;
    for (int l = 1; l < 16; l++) next[l] = static_cast<uint16_t>((next[l - 1] + count[l - 1]) << 1);
    for (int s = 0; s < n; s++) {
        int l = lengths[s];
        uint32_t c = l ? next[l]++ : 0, r = 0;
        for (int i = 0; i < l; i++, c >>= 1) r = r << 1 | (c & 1);
        codes[s] = static_cast<uint16_t>(r);
    }
}

// Counts of the block's symbols; the end of block is used once.
struct frequencies {
    uint32_t litlen[LCODES];
    uint32_t dist[DCODES];
};

frequencies count_symbols(const symbol *block, size_t n) {
    frequencies f{};
    for (size_t i = 0; i < n; i++) {
        if (block[i].dist == 0) {
            f.litlen[block[i].len_or_literal]++;
        } else {
            f.litlen[257 + SYMBOLS.length[block[i].len_or_literal]]++;
            f.dist[distance_symbol(block[i].dist)]++;
        }
    }
    f.litlen[END_OF_BLOCK] = 1;
    return f;
}

// A copy of freq[0, n) in which at least two symbols are used.
void with_two_used(const uint32_t *freq, int n, uint32_t *out) {
    int used = 0;
    for (int s = 0; s < n; s++) used += (out[s] = freq[s]) != 0;
    for (int s = 0; used < 2; s++)
        if (out[s] == 0) out[s] = 1, used++;
}

// The code lengths of a dynamic block and how its header sends them.
struct dynamic_code {
    uint8_t litlen[LCODES];
    uint8_t dist[DCODES];
    uint8_t clen[CLCODES];
    int nlit, ndist, nclen;
    uint8_t runs[LCODES + DCODES];  // code-length symbols
    uint8_t extra[LCODES + DCODES];  // their repeat counts
    int nruns;
};

constexpr uint8_t RUN_EXTRA_BITS[3] = {2, 3, 7};  // symbols 16, 17, 18

void add_run(dynamic_code &d, int sym, int extra) {
    d.runs[d.nruns] = static_cast<uint8_t>(sym);
    d.extra[d.nruns++] = static_cast<uint8_t>(extra);
}

// The lengths of both codes in the code-length alphabet: runs of zeros as
// 17 or 18, repeats of the previous length as 16.
void run_length_lengths(dynamic_code &d) {
    uint8_t all[LCODES + DCODES];
    memcpy(all, d.litlen, d.nlit);
    memcpy(all + d.nlit, d.dist, d.ndist);
    const int n = d.nlit + d.ndist;
    d.nruns = 0;
    for (int i = 0; i < n;) {
        int run = 1;
        while (i + run < n && all[i + run] == all[i]) run++;
        i += run;
        if (all[i - run] == 0) {
            for (; run >= 11; run -= run < 138 ? run : 138) add_run(d, 18, (run < 138 ? run : 138) - 11);
            if (run >= 3) add_run(d, 17, run - 3), run = 0;
        } else {
            add_run(d, all[i - run], 0);
            for (run--; run >= 3; run -= run < 6 ? run : 6) add_run(d, 16, (run < 6 ? run : 6) - 3);
        }
        for (; run > 0; run--) add_run(d, all[i - run], 0);
    }
}

dynamic_code dynamic_code_for(const frequencies &f) {
    dynamic_code d{};
    uint32_t freq[LCODES];
    with_two_used(f.litlen, LCODES, freq);
    code_lengths(freq, LCODES, 15, d.litlen);
    with_two_used(f.dist, DCODES, freq);
    code_lengths(freq, DCODES, 15, d.dist);
    for (d.nlit = LCODES; d.litlen[d.nlit - 1] == 0;) d.nlit--;
    for (d.ndist = DCODES; d.dist[d.ndist - 1] == 0;) d.ndist--;
    run_length_lengths(d);
    uint32_t clen_freq[CLCODES] = {};
    for (int i = 0; i < d.nruns; i++) clen_freq[d.runs[i]]++;
    with_two_used(clen_freq, CLCODES, freq);
    code_lengths(freq, CLCODES, 7, d.clen);
    for (d.nclen = CLCODES; d.nclen > 4 && d.clen[CLEN_ORDER[d.nclen - 1]] == 0;) d.nclen--;
    return d;
}

// Bits the block's symbols take under the given code lengths.
uint64_t symbols_cost(const frequencies &f, const uint8_t *litlen, const uint8_t *dist) {
    uint64_t bits = 0;
    for (int s = 0; s < LCODES; s++) bits += f.litlen[s] * static_cast<uint64_t>(litlen[s] + (s > 256 ? LENGTH_EXTRA[s - 257] : 0));
    for (int s = 0; s < DCODES; s++) bits += f.dist[s] * static_cast<uint64_t>(dist[s] + DIST_EXTRA[s]);
    return bits;
}

uint64_t header_cost(const dynamic_code &d) {
    uint64_t bits = 14 + 3 * static_cast<uint64_t>(d.nclen);
    for (int i = 0; i < d.nruns; i++) bits += d.clen[d.runs[i]] + (d.runs[i] >= 16 ? RUN_EXTRA_BITS[d.runs[i] - 16] : 0);
    return bits;
}

uint64_t stored_cost(size_t bytes) {
    size_t blocks = bytes == 0 ? 1 : (bytes + STORED_MAX - 1) / STORED_MAX;
    return 8 * static_cast<uint64_t>(bytes) + 40 * static_cast<uint64_t>(blocks) + 7;
}

// Bits least significant first, as deflate packs them, into a byte_buf.
struct bit_writer {
    byte_buf *out;
    uint64_t acc;
    int count;
};

void put_bits(bit_writer &w, uint32_t value, int n) {
    w.acc |= static_cast<uint64_t>(value) << w.count;
    w.count += n;
    if (w.count >= 32) {
        const uint8_t b[4] = {static_cast<uint8_t>(w.acc), static_cast<uint8_t>(w.acc >> 8),
                              static_cast<uint8_t>(w.acc >> 16), static_cast<uint8_t>(w.acc >> 24)};
        buf_put(w.out, b, 4);
        w.acc >>= 32;
        w.count -= 32;
    }
}

// Writes the pending bits and pads the last byte with zeros.
void align_to_byte(bit_writer &w) {
    for (; w.count > 0; w.count -= 8, w.acc >>= 8) {
        uint8_t b = static_cast<uint8_t>(w.acc);
        buf_put(w.out, &b, 1);
    }
    w.count = 0;
    w.acc = 0;
}

void write_stored(bit_writer &w, const uint8_t *bytes, size_t n, bool last) {
    do {
        size_t part = n < STORED_MAX ? n : STORED_MAX;
        put_bits(w, last && part == n, 1);
        put_bits(w, 0, 2);
        align_to_byte(w);
        const uint8_t head[4] = {static_cast<uint8_t>(part), static_cast<uint8_t>(part >> 8),
                                 static_cast<uint8_t>(~part), static_cast<uint8_t>(~part >> 8)};
        buf_put(w.out, head, 4);
        buf_put(w.out, bytes, part);
        bytes += part;
        n -= part;
    } while (n > 0);
}

void write_symbols(bit_writer &w, const symbol *block, size_t n, const uint8_t *litlen, int nlit,
                   const uint8_t *dist) {
    uint16_t lcode[FIXED_LCODES], dcode[DCODES];
    canonical_codes(litlen, nlit, lcode);
    canonical_codes(dist, DCODES, dcode);
    for (size_t i = 0; i < n; i++) {
        const symbol s = block[i];
        if (s.dist == 0) {
            put_bits(w, lcode[s.len_or_literal], litlen[s.len_or_literal]);
            continue;
        }
        const int l = SYMBOLS.length[s.len_or_literal], d = distance_symbol(s.dist);
        put_bits(w, lcode[257 + l], litlen[257 + l]);
        put_bits(w, s.len_or_literal - LENGTH_BASE[l], LENGTH_EXTRA[l]);
        put_bits(w, dcode[d], dist[d]);
        put_bits(w, s.dist - DIST_BASE[d], DIST_EXTRA[d]);
    }
    put_bits(w, lcode[END_OF_BLOCK], litlen[END_OF_BLOCK]);
}

void write_dynamic_header(bit_writer &w, const dynamic_code &d) {
    put_bits(w, d.nlit - 257, 5);
    put_bits(w, d.ndist - 1, 5);
    put_bits(w, d.nclen - 4, 4);
    for (int i = 0; i < d.nclen; i++) put_bits(w, d.clen[CLEN_ORDER[i]], 3);
    uint16_t ccode[CLCODES];
    canonical_codes(d.clen, CLCODES, ccode);
    for (int i = 0; i < d.nruns; i++) {
        put_bits(w, ccode[d.runs[i]], d.clen[d.runs[i]]);
        if (d.runs[i] >= 16) put_bits(w, d.extra[i], RUN_EXTRA_BITS[d.runs[i] - 16]);
    }
}

// Writes one block, of n symbols that stand for bytes[0, len), in its
// cheapest form.
void write_block(bit_writer &w, const symbol *block, size_t n, const uint8_t *bytes, size_t len, bool last) {
    const frequencies f = count_symbols(block, n);
    const dynamic_code d = dynamic_code_for(f);
    const uint64_t dynamic = 3 + header_cost(d) + symbols_cost(f, d.litlen, d.dist);
    const uint64_t fixed = 3 + symbols_cost(f, FIXED.litlen, FIXED.dist);
    if (stored_cost(len) < dynamic && stored_cost(len) < fixed) {
        write_stored(w, bytes, len, last);
    } else if (fixed <= dynamic) {
        put_bits(w, last, 1);
        put_bits(w, 1, 2);
        write_symbols(w, block, n, FIXED.litlen, FIXED_LCODES, FIXED.dist);
    } else {
        put_bits(w, last, 1);
        put_bits(w, 2, 2);
        write_dynamic_header(w, d);
        write_symbols(w, block, n, d.litlen, LCODES, d.dist);
    }
}

uint32_t adler32(const uint8_t *p, size_t n) {
    uint32_t a = 1, b = 0;
    while (n > 0) {
        size_t part = n < 5552 ? n : 5552;  // the most bytes before b can overflow
        n -= part;
        while (part--) b += a += *p++;
        a %= 65521;
        b %= 65521;
    }
    return b << 16 | a;
}

}  // namespace

bool deflate_compress(const uint8_t *src, size_t len, byte_buf *out) {
    matcher *m = static_cast<matcher *>(malloc(sizeof(matcher)));
    if (!m || !out->data || len > MAX_INPUT) {
        free(m);
        buf_free(out);
        return false;
    }
    memset(m->head, 0xff, sizeof m->head);
    const uint8_t header[2] = {0x78, 0x9c};
    buf_put(out, header, 2);
    bit_writer w = {out, 0, 0};
    size_t pos = 0;
    do {
        const size_t start = pos;
        size_t n = 0;
        while (pos < len && n < BLOCK_SYMBOLS) {
            uint32_t dist = 0;
            const int l = longest_match(*m, src, len, pos, &dist);
            const size_t step = l ? static_cast<size_t>(l) : 1;
            m->block[n++] = l ? symbol{static_cast<uint16_t>(l), static_cast<uint16_t>(dist)} : symbol{src[pos], 0};
            for (size_t end = pos + step; pos < end; pos++)
                if (len - pos >= static_cast<size_t>(MIN_MATCH)) insert_position(*m, src, pos);
        }
        write_block(w, m->block, n, src + start, pos - start, pos == len);
    } while (pos < len && out->data);
    free(m);
    align_to_byte(w);
    const uint32_t sum = adler32(src, len);
    const uint8_t trailer[4] = {static_cast<uint8_t>(sum >> 24), static_cast<uint8_t>(sum >> 16),
                                static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)};
    buf_put(out, trailer, 4);
    return out->data != nullptr;
}
