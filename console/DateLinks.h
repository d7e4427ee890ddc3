// The periods of the console's run lists: today, yesterday, this week (from
// Sunday) and this month, as the "from=YYYY-MM-DD&to=YYYY-MM-DD" request
// values of the run list, and as the bounds of the runs that a period counts.
//
// A period counts the runs whose STARTED lies from 00:00:00 of its first day
// up to, but not including, 00:00:00 of the day after its last day, so that
// a run in the last second of a day is never lost.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tly::console {

// The Sunday on or before the day.
QDate ThisWeekStart(const QDate& today);
// The first day of the day's month.
QDate ThisMonthStart(const QDate& today);
// 00:00:00 of the day.
QDateTime GetSD(const QDate& day);
// 00:00:00 of the day after the day: the end (excluded) of a period that
// ends on that day.
QDateTime DayEnd(const QDate& day);

// "from=" + first day + "&to=" + last day, both "YYYY-MM-DD".
QString DateLink(const QDate& first, const QDate& last);
// The links of today, yesterday, this week and this month of a day.
QString GetTL(const QDate& today);
QString GetYL(const QDate& today);
QString GetWL(const QDate& today);
QString GetML(const QDate& today);

// A "YYYY-MM-DD" request value as a day; nothing when it is empty or not a
// valid date.
std::optional<QDate> ParseRequestDay(const QString& text);

}  // namespace tly::console
