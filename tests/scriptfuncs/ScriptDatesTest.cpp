// The date and time functions called as a script calls them, on injected
// format settings and clock, and their formatter.
#include "Clock.h"
#include "DateTimeFormat.h"
#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace tly {
namespace {

using test::Eval;
using V = ScriptValue;

// Month and day names in their normal case, as a locale writes them.
TFormatSettings EnglishSettings() {
    // Starts from the settings the other tests use and replaces only the names, so separators and
    // standard formats stay the same.
    TFormatSettings s = test::PointSettings();
    const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
    // Index 0 is Monday, not Sunday; the formatter tests expect 5 March 2024 to read "Tuesday",
    // which depends on this order.
    const char* days[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                          "Friday", "Saturday", "Sunday"};
    for (int m = 0; m < 12; ++m) {
        s.LongMonthNames[m] = QString::fromLatin1(months[m]);
        // The short form is the first three letters, so "September" becomes "Sep" and "May" stays
        // whole.
        s.ShortMonthNames[m] = s.LongMonthNames[m].left(3);
    }
    for (int d = 0; d < 7; ++d) {
        s.LongDayNames[d] = QString::fromLatin1(days[d]);
        s.ShortDayNames[d] = s.LongDayNames[d].left(3);
    }
    return s;
}

// Format settings and clock are shared by the whole process. The fixture installs the English
// names before each test and puts the plain settings back afterwards, so no test depends on what
// ran before it.
class ScriptDates : public ::testing::Test {
  protected:
    void SetUp() override { SetFormatSettings(EnglishSettings()); }
    void TearDown() override {
        SetFormatSettings(test::PointSettings());
        // An empty function takes out a clock that a test may have injected, even when that test
        // failed halfway.
        SetClockForTests({});
    }
};

struct ValueCase {
    const char* expression;
    V expected;
};

// Exceptions are caught row by row, so an expression that raises is reported with its text and the
// rows after it still run.
void ExpectValues(const std::vector<ValueCase>& cases) {
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(Eval(QString::fromUtf8(c.expression)), c.expected) << c.expression;
        } catch (const TlyError& e) {
            ADD_FAILURE() << c.expression << " raised " << e.what();
        }
    }
}

struct ErrorCase {
    const char* expression;
    const char* error;  // the exact text, or a part of it when `part`
    bool part = false;
};

// An expression that gives a value counts as a failure, and the value is printed to show what was
// accepted.
void ExpectErrors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        try {
            const V result = Eval(QString::fromUtf8(c.expression));
            ADD_FAILURE() << c.expression << " gave " << testing::PrintToString(result);
        } catch (const TlyError& e) {
            // A partial match serves messages of which only a piece is fixed by the test; the
            // other rows pin the whole text, including the values quoted in it.
            if (c.part) {
                EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.error)))
                    << c.expression << ": " << e.what();
            } else {
                EXPECT_EQ(e.message(), QString::fromUtf8(c.error)) << c.expression;
            }
        }
    }
}

V Text(const char* text) {
    return V::Text(QString::fromUtf8(text));
}

// A month step keeps the day if it can and otherwise takes the last day of the target month: 31
// January plus one month is 28 February in 2003 and 29 February in 2004. Seconds may exceed the
// Int32 range: 3000000000 of them are 34722 days and 19200 seconds, which leads from 2000-01-01 to
// 2095-01-24 05:20:00. That row also shows that a time missing from the text reads as midnight.
// Units are matched with their case, so 'year' is an unlisted one.
TEST_F(ScriptDates, WorkedExamplesAndEdgeCases) {
    // Distances ignore the order of the dates: 2000-01-01 and 2003-01-01 are 366 + 365 + 365 =
    // 1096 days apart either way, which is 156 whole weeks. From 31 January to 1 February
    // MONTH_EXACT gives 1, as the calendar month changes, while MONTH gives 0, as no full month
    // has passed. Hours are cut, so 26.5 gives 26. In a date-time value the fraction counts
    // forward from midnight even below zero: -1.25 is 1899-12-29 06:00. Half a second before 1970
    // gives epoch 0, not -1.
    ExpectValues({
        // Moving a date
        {"IncDateS('01012003','DDMMYYYY','YEAR',1)", Text("01012004")},
        {"DecDateS('2003-01-01','YYYY-MM-DD','YEAR',1)", Text("2002-01-01")},
        {"IncDateS('2003-01-31','YYYY-MM-DD','MONTH',1)", Text("2003-02-28")},
        {"IncDateS('2004-01-31','YYYY-MM-DD','MONTH',1)", Text("2004-02-29")},
        {"DecDateS('2003-03-31 10:15','YYYY-MM-DD HH:NN','MONTH',1)", Text("2003-02-28 10:15")},
        {"IncDateS('2003-01-31','YYYY-MM-DD','WEEK',2)", Text("2003-02-14")},
        {"DecDateS('2003-01-01','YYYY-MM-DD','DAY','2')", Text("2002-12-30")},
        {"IncDateS('2003-01-01 00:00:00','YYYY-MM-DD HH:NN:SS','SECOND',1)",
         Text("2003-01-01 00:00:01")},
        {"IncDateS('2003-01-01 00:00:00','YYYY-MM-DD HH:NN:SS','MINUTE',-1)",
         Text("2002-12-31 23:59:00")},
        {"IncDateS('2003-01-01 00:00:00','YYYY-MM-DD HH:NN:SS','HOUR',25)",
         Text("2003-01-02 01:00:00")},
        {"IncDateS('2000-01-01','YYYY-MM-DD HH:NN:SS','SECOND',3000000000)",
         Text("2095-01-24 05:20:00")},
        {"DecDateS('1899-12-30 00:00','YYYY-MM-DD HH:NN','HOUR',18)", Text("1899-12-29 06:00")},
        // An unlisted ChangeType: nothing parsed, the zero date formatted
        {"IncDateS('2003-01-31','YYYY-MM-DD','year',1)", Text("1899-12-30")},
        {"IncDateS('not a date','YYYY-MM-DD','Year',1)", Text("1899-12-30")},
        {"DecDateS('2003-01-31','YYYY-MM-DD HH:NN:SS.ZZZ','',1)", Text("1899-12-30 00:00:00.000")},
        // Distances
        {"DateDiffS('20030101','YYYYMMDD','20000101','YYYYMMDD','YEAR')", V::Int32(3)},
        {"DateDiffS('20000101','YYYYMMDD','20030101','YYYYMMDD','YEAR')", V::Int32(3)},
        {"DateDiffS('20030101','YYYYMMDD','20000101','YYYYMMDD','MONTH_EXACT')", V::Int32(36)},
        {"DateDiffS('20000101','YYYYMMDD','20030101','YYYYMMDD','MONTH_EXACT')", V::Int32(36)},
        {"DateDiffS('20030101','YYYYMMDD','20000101','YYYYMMDD','DAY')", V::Int32(1096)},
        {"DateDiffS('20000101','YYYYMMDD','20030101','YYYYMMDD','DAY')", V::Int32(1096)},
        {"DateDiffS('20030101','YYYYMMDD','20000101','YYYYMMDD','WEEK')", V::Int32(156)},
        {"DateDiffS('20030101','YYYYMMDD','20000101','YYYYMMDD','MONTH')", V::Int32(36)},
        {"DateDiffS('2003-01-31','YYYY-MM-DD','2003-02-01','YYYY-MM-DD','MONTH_EXACT')",
         V::Int32(1)},
        {"DateDiffS('2003-01-31','YYYY-MM-DD','2003-02-01','YYYY-MM-DD','MONTH')", V::Int32(0)},
        {"DateDiffS('2003-01-01 10:00','YYYY-MM-DD HH:NN','2003-01-02 12:30','YYYY-MM-DD "
         "HH:NN','HOUR')",
         V::Int64(26)},
        {"DateDiffS('2003-01-01 10:00','YYYY-MM-DD HH:NN','2003-01-02 12:30','YYYY-MM-DD "
         "HH:NN','MINUTE')",
         V::Int64(1590)},
        {"DateDiffS('2003-01-01 10:00','YYYY-MM-DD HH:NN','2003-01-02 12:30','YYYY-MM-DD "
         "HH:NN','SECOND')",
         V::Int64(95400)},
        // An unlisted ChangeType writes no result, even for dates that do not parse
        {"DateDiffS('20030101','YYYYMMDD','20000101','YYYYMMDD','day')", V()},
        {"DateDiffS('bad','YYYY','worse','MM','FORTNIGHT')", V()},
        // Fields
        {"MonthS('01012003','DDMMYYYY')", Text("1")},
        {"Month('01012003','DDMMYYYY')", V::UInt16(1)},
        {"Day('31122003','DDMMYYYY')", V::UInt16(31)},
        {"Hour('2003-01-02 13:04:05','YYYY-MM-DD HH:NN:SS')", V::UInt16(13)},
        {"Minute('2003-01-02 13:04:05','YYYY-MM-DD HH:NN:SS')", V::UInt16(4)},
        {"Second('2003-01-02 13:04:05','YYYY-MM-DD HH:NN:SS')", V::UInt16(5)},
        {"YearS('2003-01-02 13:04:05','YYYY-MM-DD HH:NN:SS')", Text("2003")},
        {"DayS('2003-01-02 13:04:05','YYYY-MM-DD HH:NN:SS')", Text("2")},
        {"HourS('2003-01-02 13:04:05','YYYY-MM-DD HH:NN:SS')", Text("13")},
        {"MinuteS('2003-01-02 13:04:05','YYYY-MM-DD HH:NN:SS')", Text("4")},
        {"SecondS('2003-01-02 13:04:05','YYYY-MM-DD HH:NN:SS')", Text("5")},
        // Date-time values
        {"FormatStrToDate('0000','YYYY')", V::DateTime(0)},
        {"FormatStrToDate('2003-01-02 06:00','YYYY-MM-DD HH:NN')", V::DateTime(37623.25)},
        {"FormatStrToDate('1899-12-29 06:00','YYYY-MM-DD HH:NN')", V::DateTime(-1.25)},
        // Unix time
        {"DateToEpoch('1970-01-02','YYYY-MM-DD')", Text("86400")},
        {"DateToEpoch('1969-12-31','YYYY-MM-DD')", Text("-86400")},
        {"DateToEpoch('1969-12-31 23:59:59.500','YYYY-MM-DD HH:NN:SS.FFF')", Text("0")},
        {"EpochToDate(0)", Text("1970-01-01 00:00:00.000")},
        {"EpochToDate('-86400')", Text("1969-12-31 00:00:00.000")},
        {"EpochToDate(DateToEpoch('2100-01-01 00:00:00','YYYY-MM-DD HH:NN:SS'))",
         Text("2100-01-01 00:00:00.000")},
        {"EpochToDate(DateToEpoch('1000-01-01 00:00:00','YYYY-MM-DD HH:NN:SS'))",
         Text("1000-01-01 00:00:00.000")},
    });
}

// Errors come from separate stages: text that does not fit the format, fields that fit but form no
// date or time, numbers that do not convert, and results outside the years 1 to 9999. The first
// kind quotes the text in upper case, so 'xx' is reported as 'XX'.
TEST_F(ScriptDates, BadDatesAndValuesRaiseClearErrors) {
    // A format of YYYY alone leaves month and day at 0, which is refused for 2003 although '0000'
    // gives the zero date. A DAY step has to fit an Int32, so 3000000000 fails in the conversion,
    // while the same number is accepted for SECOND. An epoch of 300000000000 seconds lies roughly
    // 9500 years after 1970 and so beyond the year 9999.
    ExpectErrors({
        {"Month('xx','YYYY')", "'XX' is not a valid date and/or time (format: YYYY)"},
        {"DateDiffS('2003-01-01','YYYY-MM-DD','x','YYYY-MM-DD','DAY')",
         "'X' is not a valid date and/or time (format: YYYY-MM-DD)"},
        {"IncDateS('2003-13-01','YYYY-MM-DD','DAY',1)",
         "Invalid argument to date encode: year 2003, month 13, day 1"},
        {"FormatStrToDate('2003-01-32','YYYY-MM-DD')",
         "Invalid argument to date encode: year 2003, month 1, day 32"},
        {"FormatStrToDate('2003','YYYY')",
         "Invalid argument to date encode: year 2003, month 0, day 0"},
        {"FormatStrToDate('2003-01-01 24:00','YYYY-MM-DD HH:NN')",
         "Invalid argument to time encode: hour 24, minute 0, second 0, millisecond 0"},
        {"IncDateS('9999-12-31','YYYY-MM-DD','DAY',1)",
         "Invalid argument to date encode: the result lies outside the years 1 to 9999"},
        {"IncDateS('2003-01-01','YYYY-MM-DD','YEAR',1000000)",
         "Invalid argument to date encode: the result lies outside the years 1 to 9999"},
        {"IncDateS('2003-01-01','YYYY-MM-DD','DAY',3000000000)",
         "Could not convert a value of type Int64 into type Int32"},
        {"DecDateS('2003-01-01','YYYY-MM-DD','DAY','x')",
         "Could not convert a value of type Text into type Double: 'x'"},
        {"EpochToDate('x')", "Could not convert a value of type Text into type Int64: 'x'"},
        {"EpochToDate('1.5')", "Could not convert a value of type Text into type Int64: '1.5'"},
        {"EpochToDate('300000000000')",
         "Invalid argument to date encode: the result lies outside the years 1 to 9999"},
    });
}

TEST_F(ScriptDates, SystemDateComesFromTheInjectedClock) {
    // A fixed moment with milliseconds makes the answer exact; the fixture clears the clock again
    // in TearDown.
    SetClockForTests([] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123)); });
    EXPECT_EQ(Eval(QStringLiteral("GetSystemDate('yyyy-mm-dd hh:nn:ss.zzz')")),
              Text("2024-03-05 14:07:09.123"));
    // An empty format means the short date followed by the long time, here on a 12-hour clock, so
    // 14 becomes 2 PM.
    EXPECT_EQ(Eval(QStringLiteral("GetSystemDate('')")), Text("3/5/2024 2:07:09 PM"));
    // At exactly midnight the empty format leaves the time out altogether.
    SetClockForTests([] { return QDateTime(QDate(2024, 3, 5), QTime(0, 0)); });
    EXPECT_EQ(Eval(QStringLiteral("GetSystemDate('')")), Text("3/5/2024"));
}

// Local time in Berlin: CET (+1) in winter, CEST (+2) from the last Sunday
// of March to the last Sunday of October.
class ScriptDatesInBerlin : public ScriptDates {
  protected:
    void SetUp() override {
        ScriptDates::SetUp();
        // The old value is kept only if there was one, so TearDown can tell an unset variable from
        // one that was set but empty.
        if (qEnvironmentVariableIsSet("TZ")) {
            saved_ = qEnvironmentVariable("TZ");
        }
        // TZ applies to the whole process. Setting it here makes the expected offsets independent
        // of the zone of the machine that runs the tests.
        qputenv("TZ", "Europe/Berlin");
    }
    // Undoes SetUp in reverse order: first the time zone, then the settings and clock of the base
    // fixture.
    void TearDown() override {
        if (saved_) {
            qputenv("TZ", saved_->toLocal8Bit());
        } else {
            // Removing the variable matters, because an empty TZ is not the same as none: without
            // the variable the system's own zone applies.
            qunsetenv("TZ");
        }
        ScriptDates::TearDown();
    }

  private:
    // The TZ found by SetUp, or nothing if the variable was not set.
    std::optional<QString> saved_;
};

TEST_F(ScriptDatesInBerlin, UtcAndLocalTime) {
    // The single quotes are part of the string, so it goes into an expression as a complete script
    // text literal.
    const char* kFormat = "'YYYY-MM-DD HH:NN'";
    // The third row is the moment summer time starts: 01:00 UTC is 03:00 in Berlin, since the
    // clocks skip from 02:00 to 03:00. On 31 October 01:30 is still summer time, so two hours come
    // off and the result falls on the previous day at 23:30, while 03:00 is standard time and
    // loses one hour.
    const struct {
        const char* function;
        const char* from;
        const char* to;
    } cases[] = {
        {"UTCToLocalDateTime", "2021-07-01 12:00", "2021-07-01 14:00"},
        {"UTCToLocalDateTime", "2021-01-15 12:00", "2021-01-15 13:00"},
        {"UTCToLocalDateTime", "2021-03-28 01:00", "2021-03-28 03:00"},
        {"LocalDateTimeToUTC", "2021-07-01 14:00", "2021-07-01 12:00"},
        {"LocalDateTimeToUTC", "2021-01-15 13:00", "2021-01-15 12:00"},
        // The hour repeated when summer time ends takes the standard offset.
        {"LocalDateTimeToUTC", "2021-10-31 02:30", "2021-10-31 01:30"},
        {"LocalDateTimeToUTC", "2021-10-31 01:30", "2021-10-30 23:30"},
        {"LocalDateTimeToUTC", "2021-10-31 03:00", "2021-10-31 02:00"},
    };
    for (const auto& c : cases) {
        const QString expression =
            QStringLiteral("%1(FormatStrToDate('%2',%3))")
                .arg(QString::fromLatin1(c.function), QString::fromLatin1(c.from),
                     QString::fromLatin1(kFormat));
        // The expected side is also a script expression, so two date-time values are compared and
        // no formatting takes part in the check.
        const QString expected = QStringLiteral("FormatStrToDate('%1',%2)")
                                     .arg(QString::fromLatin1(c.to), QString::fromLatin1(kFormat));
        try {
            EXPECT_EQ(Eval(expression), Eval(expected)) << expression.toStdString();
        } catch (const TlyError& e) {
            ADD_FAILURE() << expression.toStdString() << " raised " << e.what();
        }
    }
    // 02:30 on 28 March 2021 falls into the skipped hour and has no UTC equivalent, so it raises
    // instead of being moved to a neighbouring time.
    ExpectErrors({
        {"LocalDateTimeToUTC(FormatStrToDate('2021-03-28 02:30','YYYY-MM-DD HH:NN'))",
         "2021-03-28 02:30:00.000 is an invalid local time", true},
        {"LocalDateTimeToUTC('x')", "Could not convert a value of type Text into type Double: 'x'"},
    });
}

// Calls the formatter directly with a date and the milliseconds since midnight, so that parsing
// and the script layer cannot affect the outcome.
TEST(ScriptDatesFormat, SpecifiersNamesAndSeparators) {
    const TFormatSettings english = EnglishSettings();
    // A copy that differs only in its separators. It shows that '/' and ':' in a format are
    // placeholders: "d/m/yy" gives "5.3.24".
    TFormatSettings dots = english;
    dots.DateSeparator = QLatin1Char('.');
    dots.TimeSeparator = QLatin1Char('.');
    const QDate date(2024, 3, 5);  // a Tuesday
    // 14:07:09.123, which comes to 50829123 milliseconds.
    const int afternoon = ((14 * 60 + 7) * 60 + 9) * 1000 + 123;
    // 00:30:01.005, or 1801005 milliseconds: an hour of 0 for the 12-hour rows and small values
    // for the padding rows.
    const int earlyMorning = (30 * 60 + 1) * 1000 + 5;
    // "mm" is the month on its own but the minutes after an hour: "03" against "14:07". An AM/PM
    // marker changes the hour written before it, so 14 becomes 2 and 0 becomes 12; the formatter
    // has to know of the marker before it writes the hour. Quoted text is copied as it stands. FFF
    // is copied too, although the parser reads it as milliseconds in the DateToEpoch case above;
    // here zzz writes them.
    const struct {
        const char* format;
        const TFormatSettings* settings;
        int msOfDay;
        const char* expected;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", &english, afternoon, "2024-03-05 14:07:09.123"},
        {"YYYYMMDD HHNNSS", &english, afternoon, "20240305 140709"},
        {"d/m/yy", &dots, afternoon, "5.3.24"},
        {"dd/mm/yyyy hh:nn", &dots, afternoon, "05.03.2024 14.07"},
        {"mmmm", &english, afternoon, "March"},
        {"mmm d", &english, afternoon, "Mar 5"},
        {"dddd", &english, afternoon, "Tuesday"},
        {"ddd", &english, afternoon, "Tue"},
        {"aaaa, aaa", &english, afternoon, "Tuesday, Tue"},
        {"hh:mm", &english, afternoon, "14:07"},
        {"mm", &english, afternoon, "03"},
        {"h:mm AM/PM", &english, afternoon, "2:07 PM"},
        {"h:mm AM/PM", &english, earlyMorning, "12:30 AM"},
        {"h:mm am/pm", &english, afternoon, "2:07 pm"},
        {"hh a/p", &english, afternoon, "02 p"},
        {"h AMPM", &english, earlyMorning, "12 AM"},
        {"z zzz", &english, earlyMorning, "5 005"},
        {"n:s", &english, earlyMorning, "30:1"},
        {"c", &english, afternoon, "3/5/2024 2:07:09 PM"},
        {"c", &english, 0, "3/5/2024"},
        {"", &english, afternoon, "3/5/2024 2:07:09 PM"},
        {"ddddd", &english, afternoon, "3/5/2024"},
        {"dddddd", &english, afternoon, "Tuesday, March 5, 2024"},
        {"t | tt", &english, afternoon, "2:07 PM | 2:07:09 PM"},
        {"'yyyy' \"mm\" yyyy", &english, afternoon, "yyyy mm 2024"},
        {"'h' h AM/PM", &english, afternoon, "h 2 PM"},
        {"YYYY-MM-DD HH:NN:SS.FFF", &english, afternoon, "2024-03-05 14:07:09.FFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatScriptDateTime(date, c.msOfDay, QString::fromLatin1(c.format), *c.settings),
                  QString::fromLatin1(c.expected))
            << c.format;
    }
    // A date-time value before day zero keeps its time of day.
    EXPECT_EQ(FormatScriptDateTime(-1.25, QStringLiteral("yyyy-mm-dd hh:nn"), english),
              QStringLiteral("1899-12-29 06:00"));
    // A billion days lies far beyond the year 9999, and the direct call refuses it as well.
    EXPECT_THROW(FormatScriptDateTime(1e9, QStringLiteral("yyyy"), english), ScriptError);
}

}  // namespace
}  // namespace tly
