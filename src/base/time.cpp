// Dates and times in UTC: civil records, seconds since 1970, and the text
// forms of ASN.1 and PDF dates.
#include "base/time.h"

#include <cstring>
#include <ctime>

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
static int64_t days_from_civil(int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is first moved down by 399 to round to
    // the era below: -1 gives era -1 and yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Months run from March = 0 to February = 11, and (153 * month + 2) / 5 is the number of days
    // before each: 0 for March, 31 for April.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 is the count at 1970-01-01: era 4, yoe 369 and doy
    // 306 give 584388 + 135080, so the result is 0.
    return era * 146097 + doe - 719468;
}

bool civil_seconds(const civil_time &t, int64_t *seconds) {
    // Second 60 admits a leap second, which counts as the first second of the next minute. On
    // failure *seconds is left as it was.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
        t.second > 60)
        return false;
    *seconds = days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
               t.second;
    return true;
}

civil_time civil_from_seconds(int64_t seconds) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // A moment before 1970 leaves a negative remainder, so a day is borrowed: -1 becomes day -1
    // with 86399 seconds, 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    // The inverse of days_from_civil.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365. On the era's last day, 146096 - 100 + 4 - 1
    // = 145999 gives year 399, where a plain division would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month from March = 0: day 305 gives 9 (December), day 306 gives 10 (January).
    const int64_t mp = (5 * doy + 2) / 153;
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    civil_time t;
    // January and February go back to the civil year that days_from_civil took them from.
    t.year = static_cast<int>(yoe + era * 400 + (month <= 2));
    t.month = month;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

civil_time civil_now() { return civil_from_seconds(static_cast<int64_t>(time(nullptr))); }

int compare_dates(const civil_time &a, const civil_time &b) {
    if (a.year != b.year) return a.year < b.year ? -1 : 1;
    if (a.month != b.month) return a.month < b.month ? -1 : 1;
    if (a.day != b.day) return a.day < b.day ? -1 : 1;
    return 0;
}

/* ---- Forms read ------------------------------------------------------------ */

// The value of count decimal digits at p, or -1 when one is not a digit.
static int digits_value(const uint8_t *p, int count) {
    int v = 0;
    for (int i = 0; i < count; i++) {
        // Stopping at the first non-digit also keeps the read from passing the NUL of a C string,
        // which digits_then relies on.
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// Reads `count` two-digit fields at p into fields[0, count): false when one
// is not two digits.
static bool read_pairs(const uint8_t *p, int count, int *const *fields) {
    // On failure the earlier fields are already stored and the failing one holds -1, so a caller
    // must not use the record after false.
    for (int i = 0; i < count; i++)
        if ((*fields[i] = digits_value(p + 2 * i, 2)) < 0) return false;
    return true;
}

static int utc_century_year(int yy) { return yy >= 50 ? 1900 + yy : 2000 + yy; }

bool read_utc_date(const uint8_t *text, size_t len, civil_time *t) {
    *t = civil_time{};
    int yy;
    int *const fields[] = {&yy, &t->month, &t->day};
    if (len < 6 || !read_pairs(text, 3, fields)) return false;
    t->year = utc_century_year(yy);
    return true;
}

bool read_generalized_date(const uint8_t *text, size_t len, civil_time *t) {
    *t = civil_time{};
    int *const fields[] = {&t->month, &t->day};
    if (len < 8 || (t->year = digits_value(text, 4)) < 0) return false;
    return read_pairs(text + 4, 2, fields);
}

bool read_utc_time(const uint8_t *text, size_t len, civil_time *t) {
    int *const fields[] = {&t->hour, &t->minute, &t->second};
    // The length is tested before text[12] is read, and the date is read before the time because
    // read_utc_date clears the whole record.
    return len == 13 && text[12] == 'Z' && read_utc_date(text, len, t) && read_pairs(text + 6, 3, fields);
}

bool read_generalized_time(const uint8_t *text, size_t len, civil_time *t) {
    int *const fields[] = {&t->hour, &t->minute, &t->second};
    // The shortest form is 14 digits and Z. A fraction is not read: "20240101120000.5Z" gives
    // second 0.
    if (len < 15 || text[len - 1] != 'Z' || (len > 15 && text[14] != '.')) return false;
    return read_generalized_date(text, len, t) && read_pairs(text + 8, 3, fields);
}

bool pdf_date_seconds(const uint8_t *text, size_t len, int64_t *seconds) {
    civil_time t = {len >= 4 ? digits_value(text, 4) : -1, 1, 1, 0, 0, 0};
    if (t.year < 0) return false;
    // Month and day default to 1, the time of day to 0, each part read
    // while its two digits are there.
    int *const parts[] = {&t.month, &t.day, &t.hour, &t.minute, &t.second};
    size_t at = 4;
    // `at` starts at 4 and moves by 2 only while two bytes remain, so the unsigned len - at cannot
    // wrap.
    for (int i = 0; i < 5 && len - at >= 2; i++, at += 2) {
        int v = digits_value(text + at, 2);
        // A zone sign ends the parts with `at` still on it: "202403+01'00" stops at 6 with the day
        // left at 1.
        if (v < 0) break;
        *parts[i] = v;
    }
    int64_t s;
    if (!civil_seconds(t, &s)) return false;
    // A zone +HH'mm or -HH'mm: the local time is that far ahead of UTC.
    if (at < len && (text[at] == '+' || text[at] == '-') && len - at >= 3) {
        int hours = digits_value(text + at + 1, 2);
        // Minutes count as 0 unless the apostrophe and two more bytes are there, so "+02" is 7200
        // seconds.
        int minutes = len - at >= 6 && text[at + 3] == '\'' ? digits_value(text + at + 4, 2) : 0;
        if (hours >= 0 && minutes >= 0) {
            int64_t offset = hours * 3600 + minutes * 60;
            s += text[at] == '+' ? -offset : offset;
        }
    }
    *seconds = s;
    return true;
}

// The two digits at text[at] followed by `sep` (0: nothing asked): their
// value, or -1.
static int digits_then(const char *text, size_t at, char sep) {
    int v = digits_value(reinterpret_cast<const uint8_t *>(text) + at, 2);
    return v >= 0 && (!sep || text[at + 2] == sep) ? v : -1;
}

bool iso8601_seconds(const char *text, int64_t *seconds) {
    const size_t len = strlen(text);
    // The length test comes first because the fixed positions up to text[9] are read without
    // further checks.
    if (len < 10 || text[4] != '-' || text[7] != '-') return false;
    civil_time t = {digits_value(reinterpret_cast<const uint8_t *>(text), 4), digits_then(text, 5, 0),
                    digits_then(text, 8, 0), 0, 0, 0};
    // `at` is the end of what has been read: 10 after the date, 16 after HH:MM, 19 after the
    // seconds.
    size_t at = 10;
    if (len > at) {
        if (text[at] != 'T' || len < at + 6 || (t.hour = digits_then(text, at + 1, ':')) < 0 ||
            (t.minute = digits_value(reinterpret_cast<const uint8_t *>(text) + at + 4, 2)) < 0)
            return false;
        at += 6;
        if (len > at && text[at] == ':') {
            if (len < at + 3 || (t.second = digits_value(reinterpret_cast<const uint8_t *>(text) + at + 1, 2)) < 0)
                return false;
            at += 3;
        }
    }
    int64_t s;
    // The year needs its own test, since civil_seconds accepts any year and would take the -1 of a
    // failed read.
    if (t.year < 0 || t.month < 0 || t.day < 0 || !civil_seconds(t, &s)) return false;
    if (at == len || (text[at] == 'Z' && at + 1 == len)) {
        *seconds = s;
        return true;
    }
    // An offset +HH:MM or -HH:MM: the local time is that far ahead of UTC.
    int hours, minutes;
    // The exact length lets nothing follow the offset, and it is tested before the digits are
    // read.
    if (len != at + 6 || (text[at] != '+' && text[at] != '-') || (hours = digits_then(text, at + 1, ':')) < 0 ||
        hours > 23 || (minutes = digits_then(text, at + 4, 0)) < 0 || minutes > 59)
        return false;
    // 12:00+02:00 is 10:00 UTC, so a plus sign subtracts.
    const int64_t offset = hours * 3600 + minutes * 60;
    *seconds = text[at] == '+' ? s - offset : s + offset;
    return true;
}

/* ---- Forms written --------------------------------------------------------- */

// Writes the low `count` decimal digits of value (0 for a negative one) at
// out: the position after them.
static char *put_digits(char *out, int value, int count) {
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    // Filled from the right, so higher digits drop out: 2024 in two digits is "24", which
    // format_utc_time uses for its year.
    for (int i = count - 1; i >= 0; i--, v /= 10) out[i] = static_cast<char>('0' + v % 10);
    return out + count;
}

static char *put_char(char *out, char c) {
    *out = c;
    return out + 1;
}

void format_date(const civil_time &t, char out[11]) {
    char *p = put_digits(out, t.year, 4);
    p = put_digits(put_char(p, '-'), t.month, 2);
    p = put_digits(put_char(p, '-'), t.day, 2);
    *p = 0;
}

void format_date_time(const civil_time &t, char out[21]) {
    format_date(t, out);
    // The 'T' overwrites the NUL that format_date put at out[10].
    char *p = put_digits(put_char(out + 10, 'T'), t.hour, 2);
    p = put_digits(put_char(p, ':'), t.minute, 2);
    p = put_digits(put_char(p, ':'), t.second, 2);
    p = put_char(p, 'Z');
    *p = 0;
}

void format_utc_time(const civil_time &t, char out[14]) {
    // Only years 1950-2049 survive a round trip: 2050 is written "50", which read_utc_date takes
    // as 1950.
    char *p = put_digits(out, t.year, 2);
    const int fields[] = {t.month, t.day, t.hour, t.minute, t.second};
    for (int field : fields) p = put_digits(p, field, 2);
    p = put_char(p, 'Z');
    *p = 0;
}
