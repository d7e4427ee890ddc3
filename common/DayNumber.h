// Dates as day numbers: days since 1899-12-30 with the time of day as the
// fraction, the form in which dates travel in binary files and workbooks.
// Before 1899-12-30 the whole part counts back and the fraction still adds
// the time of day (-1.25 is 1899-12-29 06:00).
#pragma once

#include <QDateTime>

namespace tly {

// The date and time of day as read on the value's own clock (its zone is not
// applied), to the millisecond.
double DateTimeToDayNumber(const QDateTime& value);
// The same from a date and a time of day.
double DateTimeToDayNumber(const QDate& date, const QTime& time);

// The date and time of day of a day number, rounded to the nearest
// millisecond, with no time zone involved; false when the number is not
// finite or lies outside the years 1 to 9999.
bool SplitDayNumber(double dayNumber, QDate* date, QTime* time);

// The local date-time of a day number, rounded to the nearest millisecond.
// An invalid QDateTime when the number is not finite or lies outside the
// years 1 to 9999.
QDateTime DayNumberToDateTime(double dayNumber);

}  // namespace tly
