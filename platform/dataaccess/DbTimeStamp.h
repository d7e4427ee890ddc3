// A time stamp as a database holds it: date, time of day and the fraction of
// a second in nanoseconds, with no time zone. It is never converted through
// the local zone, so an hour that the local clock skips (or repeats) and
// fractions finer than milliseconds come through unchanged; whole-repository
// copies read and write time stamps in this form.
#pragma once

#include <QDate>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QTime>

#include <cstdint>
#include <optional>

namespace tly {

struct DbTimeStamp {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanoseconds = 0;

    // A real calendar date and time of day (years 1 to 9999).
    bool IsValid() const;
    QDate Date() const;
    QTime Time() const;  // to the millisecond
    // "yyyy-MM-dd HH:mm:ss.zzz", with six fraction digits when the value
    // holds microseconds and nine when it holds nanoseconds.
    QString ToString() const;
    // Reads "yyyy-MM-dd", "yyyy-MM-dd HH:mm", "yyyy-MM-dd HH:mm:ss" and that
    // with a fraction of 1 to 9 digits ("T" may stand for the blank); none
    // for anything else or a value that IsValid refuses.
    static std::optional<DbTimeStamp> FromString(QStringView text);

    friend bool operator==(const DbTimeStamp&, const DbTimeStamp&) = default;
};

}  // namespace tly

Q_DECLARE_METATYPE(tly::DbTimeStamp)
