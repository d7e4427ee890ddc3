/*
 * Checks how FormatStrToTimeStamp turns text and a format into date and time parts. The parser
 * depends on shared state, namely a replaceable clock and the locale handed to StartupTlyTools, so
 * the fixture sets both before each test and clears the clock afterwards. Tests that need another
 * locale run the startup again, while one that needs another year only swaps the clock.
 */
#include "Clock.h"
#include "TlyError.h"
#include "tlytools.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

TLocaleSettings EnglishLocale() {
    TLocaleSettings locale;
    locale.DateSeparator = "/";
    locale.TimeSeparator = ":";
    locale.TimeAMString = "AM";
    locale.TimePMString = "PM";
    locale.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",   "September", "October", "November", "December"};
    // With the clock in 2024 the window starts at 2024 - 50 = 1974, so "74" reads as 1974 and "73"
    // as 2073.
    locale.TwoDigitYearCenturyWindow = 50;
    return locale;
}

class DateParser : public ::testing::Test {
protected:
    void SetUp() override { StartAt(2024, EnglishLocale()); }
    // Without this the pinned clock would outlive the test. The locale needs no such step here,
    // because SetUp installs it anew.
    void TearDown() override { SetClockForTests({}); }

    // The clock is set first, so the startup already runs under the pinned year.
    void StartAt(int year, const TLocaleSettings& locale) {
        SetYear(year);
        StartupOptions options;
        options.programPath = QStringLiteral("/nonexistent/tslytest");
        options.locale = locale;
        StartupTlyTools(options);
    }
    static void SetYear(int year) {
        // The year is captured by value because the function is called long after SetYear has
        // returned.
        SetClockForTests([year] { return QDateTime(QDate(year, 6, 1), QTime(12, 0)); });
    }
};

// Parts left out are 0, which is also what the parser leaves in parts it did not read.
TSQLTimeStamp TS(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int f = 0) {
    TSQLTimeStamp t;
    t.Year = y;
    t.Month = mo;
    t.Day = d;
    t.Hour = h;
    t.Minute = mi;
    t.Second = s;
    t.Fractions = f;
    return t;
}

// Parts are not checked for range: "25:61" passes as hour 25, minute 61, and an unknown month name
// gives month 13. Text beyond the end of the format is ignored, and a format without a year takes
// the year from the clock. With a designator, 12 AM becomes hour 0 and 12 PM stays 12.
TEST_F(DateParser, AcceptedTexts) {
    const struct {
        const char* text;
        const char* format;
        TSQLTimeStamp expected;
    } cases[] = {
        {"05-jan-17", "DD-MMM-YY", TS(2017, 1, 5)},
        {"05-Feb-17", "DD-MMM-YY", TS(2017, 2, 5)},
        {"5/1/17", "D/M/YY", TS(2017, 1, 5)},
        {"15/11/17", "D/M/YY", TS(2017, 11, 15)},
        {"2024-03-09 10:11:12", "YYYY-MM-DD", TS(2024, 3, 9)},
        {"2024-03-09 10:11:12.345", "YYYY-MM-DD HH:NN:SS.FFF", TS(2024, 3, 9, 10, 11, 12, 345)},
        {"  2024-03-09", "YYYY-MM-DD", TS(2024, 3, 9)},
        {"12/31/1999 11:00:00 PM", "MM/DD/YYYY HH:NN:SS TT", TS(1999, 12, 31, 23)},
        {"12/31/1999 12:00:00 AM", "MM/DD/YYYY HH:NN:SS TT", TS(1999, 12, 31, 0)},
        {"12/31/1999 12:00:00 PM", "MM/DD/YYYY HH:NN:SS TT", TS(1999, 12, 31, 12)},
        {"12/31/1999 11:00:00 pm", "MM/DD/YYYY HH:NN:SS TT", TS(1999, 12, 31, 23)},
        {"25:61", "HH:NN", TS(2024, 0, 0, 25, 61)},
        {"31122024 235959", "DDMMYYYY HHNNSS", TS(2024, 12, 31, 23, 59, 59)},
        {"20240229", "YYYYMMDD", TS(2024, 2, 29)},
        {"01/02/73", "DD/MM/YY", TS(2073, 2, 1)},
        {"01/02/74", "DD/MM/YY", TS(1974, 2, 1)},
        {"05-xyz-17", "DD-MMM-YY", TS(2017, 13, 5)},
        {"09/03/2024\t10", "DD/MM/YYYY HH", TS(2024, 3, 9, 10)},
    };
    for (const auto& c : cases) {
        TSQLTimeStamp got;
        // An exception ends the test at this row, before an unset result could be compared.
        ASSERT_NO_THROW(got = FormatStrToTimeStamp(c.text, c.format)) << c.text;
        EXPECT_EQ(got, c.expected) << c.text << " / " << c.format << " -> " << got.Year << "-"
                                   << got.Month << "-" << got.Day << " " << got.Hour << ":"
                                   << got.Minute << ":" << got.Second << "." << got.Fractions;
    }
}

// The year stays 0 in both cases although the clock says 2024; a text read to the end of "HH:NN"
// does get the current year.
TEST_F(DateParser, StoppedTextsThatAreStillAccepted) {
    // The text stops matching after the time; month and day are both unread.
    EXPECT_EQ(FormatStrToTimeStamp("10:30x", "HH:NN:SS"), TS(0, 0, 0, 10, 30));
    // Month and day read, stopped at the year: the year is not completed.
    EXPECT_EQ(FormatStrToTimeStamp("03/09/xx", "MM/DD/YYYY"), TS(0, 3, 9));
}

// The message quotes the text in upper case but the format unchanged, so "abc" shows up as 'ABC'.
// Small differences decide the outcome: "13/05/x" is refused here, while "03/09/xx" passes with
// the same format.
TEST_F(DateParser, RejectedTextsNameTextAndFormat) {
    const struct {
        const char* text;
        const char* format;
        const char* message;
    } cases[] = {
        {"05-01-2020", "DD/MM/YYYY",
         "'05-01-2020' is not a valid date and/or time (format: DD/MM/YYYY)"},
        {"05-JANUARY-17", "DD-MMM-YY",
         "'05-JANUARY-17' is not a valid date and/or time (format: DD-MMM-YY)"},
        {"abc", "YYYY", "'ABC' is not a valid date and/or time (format: YYYY)"},
        {"13/05/x", "MM/DD/YYYY", "'13/05/X' is not a valid date and/or time (format: MM/DD/YYYY)"},
        {"10:x", "HH:NN", "'10:X' is not a valid date and/or time (format: HH:NN)"},
    };
    for (const auto& c : cases) {
        try {
            FormatStrToTimeStamp(c.text, c.format);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const TlyError& e) {
            EXPECT_EQ(e.message(), QString(c.message));
        }
    }
}

TEST_F(DateParser, CurrentYearIsReadAtEachParse) {
    EXPECT_EQ(FormatStrToTimeStamp("05/01", "DD/MM").Year, 2024);
    // Only the clock changes and the startup is not repeated, so a year remembered from startup
    // would still give 2024.
    SetYear(2031);
    EXPECT_EQ(FormatStrToTimeStamp("05/01", "DD/MM").Year, 2031);
    // The century window moves with the year too: 2031 - 50 = 1981.
    EXPECT_EQ(FormatStrToTimeStamp("05/01/80", "DD/MM/YY").Year, 2080);
    EXPECT_EQ(FormatStrToTimeStamp("05/01/81", "DD/MM/YY").Year, 1981);
}

TEST_F(DateParser, DesignatorsComparedAsWholePrefixesIgnoringCase) {
    TLocaleSettings locale = EnglishLocale();
    locale.TimeAMString = "a.m.";
    locale.TimePMString = "p.m.";
    // SetUp has already run the startup with "AM" and "PM"; this second run replaces them.
    StartAt(2024, locale);
    EXPECT_EQ(FormatStrToTimeStamp("11:00 P.M.", "HH:NN TTTT").Hour, 23);
    EXPECT_EQ(FormatStrToTimeStamp("12:00 a.m.", "HH:NN TTTT").Hour, 0);
    // Letters that are not the start of a designator change nothing.
    EXPECT_EQ(FormatStrToTimeStamp("11:00 PX", "HH:NN TT").Hour, 11);
    // Comparing the first letter alone would take "AX" for the morning and turn 12 into 0.
    EXPECT_EQ(FormatStrToTimeStamp("12:00 AX", "HH:NN TT").Hour, 12);
}

TEST_F(DateParser, LocaleTimeSeparator) {
    TLocaleSettings locale = EnglishLocale();
    locale.TimeSeparator = ".";
    StartAt(2024, locale);
    // The ":" in the format stands for the separator of the locale, so it matches "." in the text.
    EXPECT_EQ(FormatStrToTimeStamp("10.30", "HH:NN"), TS(2024, 0, 0, 10, 30));
    EXPECT_THROW(FormatStrToTimeStamp("10:30", "HH:NN:SS"), TlyError);
}

}  // namespace
}  // namespace tly
