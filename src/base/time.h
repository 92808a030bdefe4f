// Dates and times in UTC: one civil record (date and time of day) read from
// the forms that signatures carry (UTCTime and GeneralizedTime text, PDF
// dates), turned into seconds since 1970 and written back as text.  A leaf:
// it calls nothing of the library.
#pragma once
#include <cstddef>
#include <cstdint>

// A moment as the forms write it.  Readers check the shape and the digits;
// whether the fields lie within their ranges is checked by civil_seconds,
// so that a date is written back exactly as it was read.
struct civil_time {
    int year, month, day;
    int hour, minute, second;
};

// Seconds since 1970-01-01T00:00:00Z of t (proleptic Gregorian): false when
// a field lies outside its range (month 1-12, day 1-31, hour 0-23, minute
// 0-59, second 0-60).
bool civil_seconds(const civil_time &t, int64_t *seconds);
// The moment `seconds` after 1970-01-01T00:00:00Z.
civil_time civil_from_seconds(int64_t seconds);
// The current moment.
civil_time civil_now();

// The order of the dates of a and b, their times of day left out: <0, 0, >0.
int compare_dates(const civil_time &a, const civil_time &b);

/* ---- Forms read ------------------------------------------------------------ */

// UTCTime text (X.690, as RFC 5280 profiles it): YYMMDDHHMMSSZ, years 50-99
// being 1950-1999 and 00-49 being 2000-2049.
bool read_utc_time(const uint8_t *text, size_t len, civil_time *t);
// GeneralizedTime text in UTC: YYYYMMDDHHMMSS, an optional fraction after
// ".", then Z.
bool read_generalized_time(const uint8_t *text, size_t len, civil_time *t);
// The date alone at the start of UTCTime (YYMMDD) or GeneralizedTime
// (YYYYMMDD) text, whatever follows it; the time of day is 0.
bool read_utc_date(const uint8_t *text, size_t len, civil_time *t);
bool read_generalized_date(const uint8_t *text, size_t len, civil_time *t);

// The seconds since 1970 of a PDF date after its "D:" (YYYY, then optional
// MM, DD, HH, mm, SS and a zone Z, +HH'mm or -HH'mm); false when the year
// is not four digits.
bool pdf_date_seconds(const uint8_t *text, size_t len, int64_t *seconds);

// The seconds since 1970 of an ISO 8601 time as a caller writes it:
// YYYY-MM-DD, optionally followed by THH:MM or THH:MM:SS, then Z, an
// offset +HH:MM or -HH:MM, or nothing (UTC).  False for any other text.
bool iso8601_seconds(const char *text, int64_t *seconds);

/* ---- Forms written --------------------------------------------------------- */

// "YYYY-MM-DD" (11 bytes with the NUL).
void format_date(const civil_time &t, char out[11]);
// "YYYY-MM-DDTHH:MM:SSZ" (21 bytes with the NUL).
void format_date_time(const civil_time &t, char out[21]);
// UTCTime text "YYMMDDHHMMSSZ" (14 bytes with the NUL).
void format_utc_time(const civil_time &t, char out[14]);
