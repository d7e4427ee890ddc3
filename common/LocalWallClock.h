// The instant of a local date and time of day, for code that converts many.
// Every conversion through the local zone (a local QDateTime built, or its
// instant asked) runs the C library's zone code under process-wide locks,
// Qt's and the C library's, and asks the system whether the zone file
// changed: threads that convert thousands of values wait for each other.
// Here each quarter of an hour of local time is converted once per thread
// and its offset kept for a minute; a quarter in which the offset changes
// or that the local clock skips is converted value by value. (Zones change
// their offset on a quarter hour at the finest.)
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <optional>

namespace tly {

// QDateTime(date, time, Qt::LocalTime).toUTC(), as a UTC QDateTime; invalid
// for an invalid date or time.
QDateTime LocalWallClockToUtc(QDate date, QTime time);
// The same instant in milliseconds since the epoch, without a QDateTime
// made for it; none for an invalid date or time.
std::optional<qint64> LocalWallClockToUtcMs(QDate date, QTime time);

}  // namespace tly
