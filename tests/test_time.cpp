// Dates and times in UTC: the text forms read into civil records, seconds
// since 1970 both ways, and the forms written back.
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "base/time.h"

namespace {

const uint8_t *text_of(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

struct FormCase {
    const char *form;  // "utc", "gen", "utc date", "gen date"
    const char *text;
    bool ok;
    const char *written;  // format_date_time of what was read
};

const FormCase kForms[] = {
    {"utc", "240315101530Z", true, "2024-03-15T10:15:30Z"},
    {"utc", "491231235959Z", true, "2049-12-31T23:59:59Z"},
    {"utc", "500101000000Z", true, "1950-01-01T00:00:00Z"},
    {"utc", "2403151015Z", false, ""},          // no seconds
    {"utc", "240315101530+0100", false, ""},    // a zone other than Z
    {"utc", "24031510153aZ", false, ""},
    {"gen", "20240315101530Z", true, "2024-03-15T10:15:30Z"},
    {"gen", "20240315101530.125Z", true, "2024-03-15T10:15:30Z"},
    {"gen", "20240315101530,125Z", false, ""},  // the fraction after "." only
    {"gen", "20240315101530", false, ""},
    {"gen", "2024031510153Z", false, ""},
    // Ranges are civil_seconds's to check: the text is written back as read.
    {"gen", "20241399256199Z", true, "2024-13-99T25:61:99Z"},
    {"utc date", "240315", true, "2024-03-15T00:00:00Z"},
    {"utc date", "24031", false, ""},
    {"gen date", "20240315xyz", true, "2024-03-15T00:00:00Z"},
    {"gen date", "2024031", false, ""},
};

TEST(TimeForms, ReadWhatTheyAcceptAndWriteItBack) {
    for (const FormCase &c : kForms) {
        civil_time t = {};
        size_t len = strlen(c.text);
        std::string form = c.form;
        bool ok = form == "utc"        ? read_utc_time(text_of(c.text), len, &t)
                  : form == "gen"      ? read_generalized_time(text_of(c.text), len, &t)
                  : form == "utc date" ? read_utc_date(text_of(c.text), len, &t)
                                       : read_generalized_date(text_of(c.text), len, &t);
        EXPECT_EQ(ok, c.ok) << c.form << " " << c.text;
        if (!ok || !c.ok) continue;
        char written[21];
        format_date_time(t, written);
        EXPECT_STREQ(written, c.written) << c.text;
    }
}

TEST(TimeForms, WritesEachForm) {
    civil_time t = {2007, 2, 3, 4, 5, 6};
    char date[11], date_time[21], utc[14];
    format_date(t, date);
    format_date_time(t, date_time);
    format_utc_time(t, utc);
    EXPECT_STREQ(date, "2007-02-03");
    EXPECT_STREQ(date_time, "2007-02-03T04:05:06Z");
    EXPECT_STREQ(utc, "070203040506Z");
}

// Every day from 1900 to 2100, and moments on both sides of 1970: the
// civil record of some seconds gives those seconds back, and agrees with
// the C library.
TEST(TimeSeconds, CivilRecordsAndSecondsAreInverse) {
    for (int64_t s = -2208988800; s < 4102444800; s += 86400 - 7) {
        civil_time t = civil_from_seconds(s);
        int64_t back = 0;
        ASSERT_TRUE(civil_seconds(t, &back)) << s;
        ASSERT_EQ(back, s);
        time_t when = static_cast<time_t>(s);
        struct tm utc;
        ASSERT_TRUE(gmtime_r(&when, &utc));
        ASSERT_EQ(t.year, utc.tm_year + 1900) << s;
        ASSERT_EQ(t.month, utc.tm_mon + 1) << s;
        ASSERT_EQ(t.day, utc.tm_mday) << s;
        ASSERT_EQ(t.hour * 3600 + t.minute * 60 + t.second, utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec);
    }
}

TEST(TimeSeconds, RefusesFieldsOutOfRange) {
    const civil_time bad[] = {{2024, 0, 1, 0, 0, 0},  {2024, 13, 1, 0, 0, 0}, {2024, 1, 0, 0, 0, 0},
                              {2024, 1, 32, 0, 0, 0}, {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0},
                              {2024, 1, 1, 0, 0, 61}};
    for (const civil_time &t : bad) {
        int64_t s = 0;
        EXPECT_FALSE(civil_seconds(t, &s)) << t.month << " " << t.day << " " << t.hour;
    }
    int64_t leap = 0;
    EXPECT_TRUE(civil_seconds({2016, 12, 31, 23, 59, 60}, &leap));  // a leap second
}

TEST(TimeDates, CompareByTheDateAlone) {
    civil_time morning = {2024, 3, 15, 0, 0, 0}, evening = {2024, 3, 15, 23, 59, 59};
    EXPECT_EQ(compare_dates(morning, evening), 0);
    EXPECT_LT(compare_dates({2024, 3, 14, 23, 0, 0}, morning), 0);
    EXPECT_GT(compare_dates({2025, 1, 1, 0, 0, 0}, evening), 0);
    EXPECT_LT(compare_dates({2024, 2, 29, 0, 0, 0}, {2024, 3, 1, 0, 0, 0}), 0);
}

}  // namespace
