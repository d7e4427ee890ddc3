/*
 * Turns a day into the bounds of a period and into the request text that names it, and reads such
 * text back with ParseRequestDay. The week and month links end on the given day itself, not at the
 * end of the calendar period.
 */
#include "DateLinks.h"

#include "TlyError.h"
#include "tlytools.h"

namespace tly::console {

// Wednesday (3) goes back 3 days, while Sunday gives 7 % 7 = 0 and stays where it is.
QDate ThisWeekStart(const QDate& today) {
    // Qt numbers the days of the week from Monday (1) to Sunday (7).
    return today.addDays(-(today.dayOfWeek() % 7));
}

QDate ThisMonthStart(const QDate& today) {
    return QDate(today.year(), today.month(), 1);
}

QDateTime GetSD(const QDate& day) {
    return QDateTime(day, QTime(0, 0));
}

QDateTime DayEnd(const QDate& day) {
    return QDateTime(day.addDays(1), QTime(0, 0));
}

QString DateLink(const QDate& first, const QDate& last) {
    return QStringLiteral("from=") + first.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral("&to=") + last.toString(QStringLiteral("yyyy-MM-dd"));
}

QString GetTL(const QDate& today) {
    return DateLink(today, today);
}

QString GetYL(const QDate& today) {
    const QDate yesterday = today.addDays(-1);
    return DateLink(yesterday, yesterday);
}

QString GetWL(const QDate& today) {
    return DateLink(ThisWeekStart(today), today);
}

QString GetML(const QDate& today) {
    return DateLink(ThisMonthStart(today), today);
}

std::optional<QDate> ParseRequestDay(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    try {
        const TSQLTimeStamp stamp = FormatStrToTimeStamp(text, QStringLiteral("YYYY-MM-DD"));
        const QDate day(stamp.Year, stamp.Month, stamp.Day);
        // Numbers that form no calendar day end as nullopt, just as a failed parse does.
        if (day.isValid()) {
            return day;
        }
    } catch (const TlyError&) {
        // Not a date: the caller's default applies.
    }
    return std::nullopt;
}

}  // namespace tly::console
