// Texts beyond ASCII: UTF-8 decoding and encoding, the string forms a
// signature's texts take in a PDF (escaped literals, UTF-16BE text strings
// in hexadecimal, the WinAnsi bytes of a simple font), and the string types
// of X.509 names decoded to UTF-8.  A leaf: it calls nothing of the library.
#include "base/text.h"

#include <cstring>

/* ---- UTF-8 (RFC 3629) ------------------------------------------------------ */

uint32_t utf8_decode(const uint8_t *s, size_t n, size_t *len) {
    uint8_t lead = s[0];
    *len = 1;
    if (lead < 0x80) return lead;
    // The well-formed sequences of Unicode's table 3-7: the second byte's
    // range depends on the lead, every later one is 80 to BF.
    size_t follow;
    uint32_t c;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2, c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3, c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong form
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return kReplacementChar;  // a continuation byte, C0, C1 or F5 to FF
    }
    for (size_t i = 1; i <= follow; ++i) {
        if (i >= n || s[i] < low || s[i] > high) {
            *len = i;
            return kReplacementChar;
        }
        c = c << 6 | (s[i] & 0x3F);
        low = 0x80, high = 0xBF;
    }
    *len = follow + 1;
    return c;
}

size_t utf8_encode(uint32_t c, char out[4]) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | c >> 12);
        out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | c >> 18);
    out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

bool text_is_ascii(const char *text) {
    for (const char *p = text ? text : ""; *p; ++p)
        if (static_cast<uint8_t>(*p) >= 0x80) return false;
    return true;
}

size_t utf8_cut_length(const char *text, size_t len, size_t max) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text);
    size_t at = 0;
    while (at < len) {
        size_t step;
        utf8_decode(bytes + at, len - at, &step);
        if (at + step > max) break;
        at += step;
    }
    return at;
}

/* ---- PDF strings (ISO 32000-1, 7.3.4 and 7.9.2) ------------------------------ */

// Appends byte c to the text of a literal string at dst + *out: the two
// parentheses and the backslash after a backslash, printable ASCII as it
// is, bytes from 0x80 up as an octal escape when `octal` holds.  Every
// other byte is dropped.
static void put_literal_byte(char *dst, size_t *out, uint8_t c, bool octal) {
    size_t at = *out;
    if (c == '(' || c == ')' || c == '\\') {
        dst[at++] = '\\';
        dst[at++] = static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
        dst[at++] = static_cast<char>(c);
    } else if (c >= 0x80 && octal) {
        dst[at++] = '\\';
        dst[at++] = static_cast<char>('0' + (c >> 6));
        dst[at++] = static_cast<char>('0' + (c >> 3 & 7));
        dst[at++] = static_cast<char>('0' + (c & 7));
    }
    *out = at;
}

void pdf_escape_string(const char *src, char *dst) {
    size_t out = 0;
    for (const char *p = src ? src : ""; *p && out < 126; ++p)
        put_literal_byte(dst, &out, static_cast<uint8_t>(*p), false);
    dst[out] = 0;
}

static bool is_control(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Decodes a zero-terminated UTF-8 text into the characters it shows: ill-
// formed sequences become U+FFFD, control characters (U+0000 to U+001F,
// U+007F to U+009F) are dropped, and the text ends before the first
// character that would take it past kShownTextUnits UTF-16 code units (a
// character beyond U+FFFF takes two).  Returns how many characters out holds.
static size_t decode_shown_text(const char *utf8, uint32_t out[kShownTextUnits]) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(utf8 ? utf8 : "");
    size_t left = strlen(reinterpret_cast<const char *>(p));
    size_t count = 0, units = 0;
    while (left) {
        size_t len;
        uint32_t c = utf8_decode(p, left, &len);
        p += len, left -= len;
        if (is_control(c)) continue;
        size_t width = c > 0xFFFF ? 2 : 1;
        if (units + width > kShownTextUnits) break;
        out[count++] = c;
        units += width;
    }
    return count;
}

static_assert(kShownTextSize >= 5 + 4 * kShownTextUnits + 2, "a hexadecimal text string fits");
static_assert(kShownTextSize >= 4 * kShownTextUnits + 1, "a text of octal escapes fits");
static_assert(kShownTextSize >= 128 + 2, "an escaped ASCII text fits in its parentheses");

void pdf_text_string(const char *src, char dst[kShownTextSize]) {
    if (text_is_ascii(src)) {
        dst[0] = '(';
        pdf_escape_string(src, dst + 1);
        size_t len = strlen(dst);
        memcpy(dst + len, ")", 2);
        return;
    }
    uint32_t chars[kShownTextUnits];
    size_t n = decode_shown_text(src, chars);
    static constexpr char kHex[] = "0123456789ABCDEF";
    memcpy(dst, "<FEFF", 5);
    size_t out = 5;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = chars[i];
        uint16_t units[2];
        size_t count = 1;
        if (c > 0xFFFF) {  // a surrogate pair (RFC 2781)
            c -= 0x10000;
            units[0] = static_cast<uint16_t>(0xD800 | c >> 10);
            units[1] = static_cast<uint16_t>(0xDC00 | (c & 0x3FF));
            count = 2;
        } else {
            units[0] = static_cast<uint16_t>(c);
        }
        for (size_t u = 0; u < count; ++u)
            for (int shift = 12; shift >= 0; shift -= 4) dst[out++] = kHex[units[u] >> shift & 15];
    }
    memcpy(dst + out, ">", 2);
}

// WinAnsiEncoding (ISO 32000-1, Annex D.2): bytes 20 to 7E and A0 to FF
// are the characters of the same numbers; these are the characters of the
// bytes 80 to 9F, 0 where the encoding has none.
static constexpr uint16_t kWinAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The byte of the character in WinAnsiEncoding, or '?' when the encoding
// has none.
static uint8_t winansi_byte(uint32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
    for (size_t i = 0; i < sizeof kWinAnsiHigh / sizeof kWinAnsiHigh[0]; ++i)
        if (kWinAnsiHigh[i] && kWinAnsiHigh[i] == c) return static_cast<uint8_t>(0x80 + i);
    return '?';
}

void pdf_winansi_string(const char *src, char dst[kShownTextSize]) {
    if (text_is_ascii(src)) {
        pdf_escape_string(src, dst);
        return;
    }
    uint32_t chars[kShownTextUnits];
    size_t n = decode_shown_text(src, chars);
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) put_literal_byte(dst, &out, winansi_byte(chars[i]), true);
    dst[out] = 0;
}

/* ---- Decoding to UTF-8: X.509 directory strings (RFC 5280, 4.1.2.4) ----------- */

// The DER tags (X.680) of the string types that are told apart here.
constexpr uint8_t kTeletexString = 0x14, kUniversalString = 0x1C, kBmpString = 0x1E;
constexpr uint8_t kUtf8String = 0x0C;

// The next character of a directory string of the given type at p (n >= 1
// bytes readable), with *len the bytes it takes.
static uint32_t next_string_char(uint8_t tag, const uint8_t *p, size_t n, size_t *len) {
    switch (tag) {
    case kTeletexString:  // TeletexString, read as Latin-1
        *len = 1;
        return p[0];
    case kBmpString: {  // BMPString: UTF-16BE (RFC 2781), its surrogate pairs joined
        *len = n < 2 ? n : 2;
        if (n < 2) return kReplacementChar;
        uint32_t unit = static_cast<uint32_t>(p[0]) << 8 | p[1];
        if (unit < 0xD800 || unit > 0xDFFF) return unit;
        uint32_t next = n >= 4 ? static_cast<uint32_t>(p[2]) << 8 | p[3] : 0;
        if (unit > 0xDBFF || next < 0xDC00 || next > 0xDFFF) return kReplacementChar;
        *len = 4;
        return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
    }
    case kUniversalString: {  // UniversalString: UTF-32BE
        *len = n < 4 ? n : 4;
        if (n < 4) return kReplacementChar;
        uint32_t c = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                     static_cast<uint32_t>(p[2]) << 8 | p[3];
        return c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? kReplacementChar : c;
    }
    default:  // UTF8String; PrintableString, IA5String and the other ASCII types
        return utf8_decode(p, n, len);
    }
}

void x509_string_to_utf8(uint8_t tag, const uint8_t *value, size_t len, char *out, size_t size) {
    size_t at = 0, used = 0;
    while (at < len) {
        size_t step;
        uint32_t c = next_string_char(tag, value + at, len - at, &step);
        at += step;
        if (c == 0) break;
        char bytes[4];
        size_t n = utf8_encode(c, bytes);
        if (used + n > size - 1) break;
        memcpy(out + used, bytes, n);
        used += n;
    }
    out[used] = 0;
}

void pdf_text_bytes_to_utf8(const uint8_t *bytes, size_t len, char *out, size_t size) {
    if (len >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        x509_string_to_utf8(kBmpString, bytes + 2, len - 2, out, size);
    else
        x509_string_to_utf8(kUtf8String, bytes, len, out, size);
}
