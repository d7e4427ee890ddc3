/*
 * Checks, prints and parses time stamps kept as plain numbers, without a time zone. FromString
 * moves one position through the text, fills the parts in order and lets IsValid judge the result.
 * For a valid stamp, ToString writes a form that FromString reads back to the same value.
 */
#include "DbTimeStamp.h"

#include <QDate>
#include <QTime>

namespace tly {

bool DbTimeStamp::IsValid() const {
    // QDate alone would accept years beyond 9999; QTime refuses hour 24 and second 60.
    return year >= 1 && year <= 9999 && QDate::isValid(year, month, day) &&
           QTime::isValid(hour, minute, second) && nanoseconds < 1000000000u;
}

QDate DbTimeStamp::Date() const {
    return QDate(year, month, day);
}

QTime DbTimeStamp::Time() const {
    // Finer digits are cut, not rounded: 123999999 ns gives 123 ms.
    return QTime(hour, minute, second, static_cast<int>(nanoseconds / 1000000u));
}

QString DbTimeStamp::ToString() const {
    int digits = 3;
    std::uint32_t fraction = nanoseconds / 1000000u;
    // The finest part that is not zero decides the width: 120000000 prints as .120, 123456000 as
    // .123456 and 123456789 with all nine digits. Zero padding keeps 5 ms as .005.
    if (nanoseconds % 1000u != 0) {
        digits = 9;
        fraction = nanoseconds;
    } else if (nanoseconds % 1000000u != 0) {
        digits = 6;
        fraction = nanoseconds / 1000u;
    }
    const QLatin1Char zero('0');
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(year, 4, 10, zero)
        .arg(month, 2, 10, zero)
        .arg(day, 2, 10, zero)
        .arg(hour, 2, 10, zero)
        .arg(minute, 2, 10, zero)
        .arg(second, 2, 10, zero)
        .arg(fraction, digits, 10, zero);
}

std::optional<DbTimeStamp> DbTimeStamp::FromString(QStringView text) {
    text = text.trimmed();
    qsizetype at = 0;
    // Exactly `count` digits at the position, as a number.
    const auto digits = [&](int count) -> std::optional<int> {
        if (at + count > text.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = text[at + i].unicode();
            if (c < u'0' || c > u'9') {
                return std::nullopt;
            }
            value = value * 10 + (c - u'0');
        }
        at += count;
        return value;
    };
    // Moves on only when the character matches, so a failed try leaves the position for the next
    // one.
    const auto separator = [&](char16_t c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    DbTimeStamp t;
    const auto year = digits(4);
    if (!year || !separator(u'-')) {
        return std::nullopt;
    }
    const auto month = digits(2);
    if (!month || !separator(u'-')) {
        return std::nullopt;
    }
    const auto day = digits(2);
    if (!day) {
        return std::nullopt;
    }
    t.year = *year;
    t.month = *month;
    t.day = *day;
    if (at < text.size()) {
        if (!separator(u' ') && !separator(u'T')) {
            return std::nullopt;
        }
        const auto hour = digits(2);
        if (!hour || !separator(u':')) {
            return std::nullopt;
        }
        const auto minute = digits(2);
        if (!minute) {
            return std::nullopt;
        }
        t.hour = *hour;
        t.minute = *minute;
        if (separator(u':')) {
            const auto second = digits(2);
            if (!second) {
                return std::nullopt;
            }
            t.second = *second;
            if (separator(u'.')) {
                const qsizetype first = at;
                std::uint32_t fraction = 0;
                // Nine digits always fit in 32 bits. A tenth stays unread and fails the length
                // check at the end.
                while (at < text.size() && at - first < 9 && text[at] >= u'0' && text[at] <= u'9') {
                    fraction = fraction * 10 + (text[at].unicode() - u'0');
                    ++at;
                }
                if (at == first) {
                    return std::nullopt;
                }
                // Scales to nanoseconds: the 5 of ".5" is multiplied by ten eight times and
                // becomes 500000000.
                for (qsizetype n = at - first; n < 9; ++n) {
                    fraction *= 10;
                }
                t.nanoseconds = fraction;
            }
        }
    }
    // Refuses leftover text as well as impossible dates such as 2023-02-30.
    if (at != text.size() || !t.IsValid()) {
        return std::nullopt;
    }
    return t;
}

}  // namespace tly
