// The native routines behind the "TLY" date and time functions. Dates come
// as text with the format that describes them (FormatStrToTimeStamp's
// letters Y M D H N S F T); computing is done in 64-bit milliseconds since
// 1899-12-30 00:00, so no step loses a millisecond to rounding.
#pragma once

#include "FormatSettings.h"
#include "ScriptValue.h"
#include "TlyTypes.h"

#include <QTimeZone>

#include <cstdint>
#include <optional>

namespace tly::script {

// The stamp as milliseconds since 1899-12-30: all seven fields zero give 0;
// otherwise they must form a valid date (years 1 to 9999) and time, or
// ScriptError names the fields ("Invalid argument to date encode" / "...
// time encode").
std::int64_t StampToMilliseconds(const TSQLTimeStamp& stamp);

// A date-time value (day count) of a stamp, through StampToMilliseconds.
double FormatStrToDate(const QString& text, const QString& format);

// The stamp's field by its format letter (Y M D H N S).
std::uint16_t DateField(const QString& date, const QString& format, char letter);

// Moves the date by ChangeBy units of ChangeType ("YEAR", "MONTH", "WEEK",
// "DAY", "HOUR", "MINUTE", "SECOND", compared exactly) and formats it with
// the format. ChangeBy is read as a 32-bit integer for the calendar units and
// DAY/WEEK, as a 64-bit one for the others. Another ChangeType parses
// nothing and gives the zero date formatted.
QString IncDateS(const QString& date, const QString& format, const QString& changeType,
                 const ScriptValue& changeBy, const TFormatSettings& settings);

// The distance in whole units, never negative: Int32 for YEAR, MONTH,
// MONTH_EXACT, WEEK and DAY, Int64 for HOUR, MINUTE and SECOND; no value for
// another ChangeType (nothing is parsed then).
std::optional<ScriptValue> DateDiffS(const QString& date1, const QString& format1,
                                     const QString& date2, const QString& format2,
                                     const QString& changeType);

QString GetSystemDate(const QString& format, const TFormatSettings& settings);  // tly::Now

// Whole seconds between 1970-01-01 00:00:00 and the date, truncated toward
// zero; no time zone is applied.
std::int64_t DateToEpoch(const QString& date, const QString& format);
// "YYYY-MM-DD HH:NN:SS.ZZZ" of a Unix time; ScriptError outside the years 1
// to 9999.
QString EpochToDate(std::int64_t epoch, const TFormatSettings& settings);

// Between UTC and the zone's local time, on date-time values. A local time
// that occurs twice takes the zone's standard offset; one that does not
// occur raises ScriptError ("... is an invalid local time ...").
double UTCToLocalDateTime(double days, const QTimeZone& zone);
double LocalDateTimeToUTC(double days, const QTimeZone& zone);

// The process's time zone (the TZ variable, else the system's), UTC when
// none can be read.
QTimeZone SystemTimeZone();

}  // namespace tly::script
