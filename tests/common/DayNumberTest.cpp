/*
 * Checks the conversion between date-times and day numbers, where day 0 is 1899-12-30 and the
 * fraction is the time of day. Before day 0 the fraction still counts forward from midnight, so
 * 1899-12-29 06:00 is -1.25, not -0.75. The tests cover both directions, rounding to milliseconds
 * and numbers that have no date.
 */
#include "DayNumber.h"

#include <gtest/gtest.h>

#include <limits>

namespace tly {
namespace {

TEST(DayNumber, BothWaysLikeTheTable) {
    struct Case {
        QDateTime value;
        double dayNumber;
    };
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1899, 12, 31), QTime(0, 0)), 1.0},
        {QDateTime(QDate(1900, 1, 1), QTime(0, 0)), 2.0},
        {QDateTime(QDate(1970, 1, 1), QTime(0, 0)), 25569.0},
        {QDateTime(QDate(2024, 1, 1), QTime(12, 0)), 45292.5},
        {QDateTime(QDate(2024, 1, 1), QTime(18, 0)), 45292.75},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25},
        {QDateTime(QDate(1899, 12, 28), QTime(12, 0)), -2.5},
        {QDateTime(QDate(1, 1, 1), QTime(0, 0)), -693593.0},
        {QDateTime(QDate(9999, 12, 31), QTime(0, 0)), 2958465.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString(Qt::ISODate).toStdString());
        // Exact comparison works because quarters and halves of a day have exact binary values.
        EXPECT_EQ(DateTimeToDayNumber(c.value), c.dayNumber);
        EXPECT_EQ(DayNumberToDateTime(c.dayNumber), c.value);
    }
}

TEST(DayNumber, MillisecondsSurviveTheRoundTrip) {
    const QDateTime values[] = {
        QDateTime(QDate(2024, 1, 1), QTime(12, 0, 30, 700)),
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)),
        QDateTime(QDate(1850, 7, 4), QTime(0, 0, 0, 1)),
    };
    for (const QDateTime& value : values) {
        // The date-times are compared, not the doubles, since most milliseconds are no exact
        // fraction of a day.
        EXPECT_EQ(DayNumberToDateTime(DateTimeToDayNumber(value)), value)
            << value.toString(Qt::ISODateWithMs).toStdString();
    }
    // Rounded to the nearest millisecond, up to the next midnight.
    EXPECT_EQ(DayNumberToDateTime(45292.0 - 1e-10), QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
}

// NaN, infinity and numbers far out of range must come back as an invalid date-time.
TEST(DayNumber, NumbersWithoutADateGiveAnInvalidValue) {
    const double numbers[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1e10, -1e10};
    for (double number : numbers) {
        EXPECT_FALSE(DayNumberToDateTime(number).isValid()) << number;
    }
}

}  // namespace
}  // namespace tly
