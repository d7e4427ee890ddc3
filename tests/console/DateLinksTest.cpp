// The periods of the run lists and the dashboard: week and month starts,
// the links, the half-open day bounds, and the run list's request values.
#include "ConsoleRequest.h"
#include "DateLinks.h"
#include "ExecutionLogPages.h"
#include "TlyError.h"

#include <gtest/gtest.h>

namespace tly::console {
namespace {

// A day and the Sunday on which its week begins; for a Sunday both are the same date.
struct WeekCase {
    QDate day;
    QDate sunday;
};

class WeekStartTest : public ::testing::TestWithParam<WeekCase> {};

TEST_P(WeekStartTest, WeeksBeginOnSunday) {
    EXPECT_EQ(ThisWeekStart(GetParam().day), GetParam().sunday);
}

// 2024-05-12 was a Sunday.
INSTANTIATE_TEST_SUITE_P(EveryWeekday, WeekStartTest,
                         ::testing::Values(WeekCase{QDate(2024, 5, 12), QDate(2024, 5, 12)},
                                           WeekCase{QDate(2024, 5, 13), QDate(2024, 5, 12)},
                                           WeekCase{QDate(2024, 5, 15), QDate(2024, 5, 12)},
                                           WeekCase{QDate(2024, 5, 18), QDate(2024, 5, 12)},
                                           WeekCase{QDate(2024, 5, 19), QDate(2024, 5, 19)},
                                           // Across a month and a year.
                                           WeekCase{QDate(2024, 6, 1), QDate(2024, 5, 26)},
                                           WeekCase{QDate(2025, 1, 2), QDate(2024, 12, 29)}),
                         [](const ::testing::TestParamInfo<WeekCase>& info) {
                             // The day becomes part of the test's name. gtest allows only letters,
                             // digits and underscores there, hence no hyphens, and the names must
                             // differ, so each case needs its own day.
                             return info.param.day.toString(QStringLiteral("yyyy_MM_dd"))
                                 .toStdString();
                         });

// Every period but yesterday's ends on the given day, not at the end of its week or month: the
// week runs from Sunday the 12th to the 15th, the month from the 1st to the 15th.
TEST(DateLinksTest, LinksOfAWednesday) {
    const QDate wednesday(2024, 5, 15);
    EXPECT_EQ(GetTL(wednesday), QStringLiteral("from=2024-05-15&to=2024-05-15"));
    EXPECT_EQ(GetYL(wednesday), QStringLiteral("from=2024-05-14&to=2024-05-14"));
    EXPECT_EQ(GetWL(wednesday), QStringLiteral("from=2024-05-12&to=2024-05-15"));
    EXPECT_EQ(GetML(wednesday), QStringLiteral("from=2024-05-01&to=2024-05-15"));
}

TEST(DateLinksTest, OnTheFirstOfAMonthTheMonthStartsToday) {
    EXPECT_EQ(ThisMonthStart(QDate(2024, 3, 1)), QDate(2024, 3, 1));
    EXPECT_EQ(GetML(QDate(2024, 3, 1)), QStringLiteral("from=2024-03-01&to=2024-03-01"));
    // Yesterday crosses into February, which has 29 days in the leap year 2024.
    EXPECT_EQ(GetYL(QDate(2024, 3, 1)), QStringLiteral("from=2024-02-29&to=2024-02-29"));
}

TEST(DateLinksTest, DayBoundsAreHalfOpen) {
    const QDate day(2024, 5, 14);
    EXPECT_EQ(GetSD(day), QDateTime(day, QTime(0, 0)));
    // The end is midnight of the following day and is itself excluded, so periods of adjoining
    // days neither overlap nor leave a gap.
    EXPECT_EQ(DayEnd(day), QDateTime(QDate(2024, 5, 15), QTime(0, 0)));
    // The last half second of the day lies inside it.
    const QDateTime late(day, QTime(23, 59, 59, 500));
    // An end of 23:59:59 would lose this time, which is why the upper comparison is against the
    // next midnight.
    EXPECT_TRUE(late >= GetSD(day) && late < DayEnd(day));
}

TEST(DateLinksTest, RequestDays) {
    EXPECT_EQ(ParseRequestDay(QStringLiteral("2024-05-14")), QDate(2024, 5, 14));
    EXPECT_EQ(ParseRequestDay(QStringLiteral("2024-02-29")), QDate(2024, 2, 29));
    // Besides plain words, this covers a thirteenth month, a day that February lacks, a year alone
    // and a day-first date. Each gives no value rather than a corrected date.
    for (const char* bad : {"", "yesterday", "2024-13-01", "2024-02-30", "2024", "14.05.2024"}) {
        EXPECT_FALSE(ParseRequestDay(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

// Builds a GET request from its target alone; the remaining constructor arguments stay empty.
TConsoleRequest Get(const QByteArray& target) {
    return TConsoleRequest(QStringLiteral("GET"), target, {}, {});
}

// The current day is passed in, so the defaults can be tested without the clock. Without from and
// to, the period is that one day, ending at the next midnight.
TEST(RunListRequestTest, WithoutValuesTheWholeDayOfAnyStatusAndObject) {
    const QDate today(2024, 5, 15);
    const TRunListRequest r = TRunListRequest::Parse(Get("/showexecutionlog.html"), today);
    EXPECT_EQ(r.startDate, QDateTime(today, QTime(0, 0)));
    EXPECT_EQ(r.endDate, QDateTime(QDate(2024, 5, 16), QTime(0, 0)));
    EXPECT_EQ(r.status, QStringLiteral("A"));
    EXPECT_EQ(r.objectId, TRunListRequest::kAnyObject);
}

TEST(RunListRequestTest, PeriodStatusAndObject) {
    const TRunListRequest r = TRunListRequest::Parse(
        Get("/showexecutionlog.html?from=2024-05-01&to=2024-05-03&status=E&object_id=42"),
        QDate(2024, 5, 15));
    EXPECT_EQ(r.startDate, QDateTime(QDate(2024, 5, 1), QTime(0, 0)));
    // The "to" day is included: 3 May in the request becomes an excluded end at midnight of 4 May.
    EXPECT_EQ(r.endDate, QDateTime(QDate(2024, 5, 4), QTime(0, 0)));
    EXPECT_EQ(r.status, QStringLiteral("E"));
    EXPECT_EQ(r.objectId, 42);
}

// A value that cannot be read counts as absent and raises no error. "4x2" is refused as a whole,
// not read as 4, and 30 February does not roll over into March.
TEST(RunListRequestTest, BadValuesFallBackToTheirDefaults) {
    const TRunListRequest r = TRunListRequest::Parse(
        Get("/showexecutionlog.html?from=soon&to=2024-02-30&object_id=4x2"), QDate(2024, 5, 15));
    EXPECT_EQ(r.startDate, QDateTime(QDate(2024, 5, 15), QTime(0, 0)));
    EXPECT_EQ(r.endDate, QDateTime(QDate(2024, 5, 16), QTime(0, 0)));
    EXPECT_EQ(r.objectId, TRunListRequest::kAnyObject);
}

// The two readers differ on empty text: ZeroPrefixedId gives 0, while RequiredId throws. Both
// throw on text that is not a whole number, and ZeroPrefixedId also refuses a negative one.
TEST(RunIdTest, ZeroPrefixedAndRequiredIds) {
    EXPECT_EQ(TExecutionLogPages::ZeroPrefixedId(QString()), 0);
    EXPECT_EQ(TExecutionLogPages::ZeroPrefixedId(QStringLiteral("1007")), 1007);
    EXPECT_EQ(TExecutionLogPages::RequiredId(QStringLiteral("12")), 12);
    for (const char* bad : {"-5", "abc", "1 OR 1=1", "12.5"}) {
        EXPECT_THROW(TExecutionLogPages::ZeroPrefixedId(QString::fromLatin1(bad)), TlyError) << bad;
    }
    EXPECT_THROW(TExecutionLogPages::RequiredId(QString()), TlyError);
    EXPECT_THROW(TExecutionLogPages::RequiredId(QStringLiteral("x")), TlyError);
}

}  // namespace
}  // namespace tly::console
