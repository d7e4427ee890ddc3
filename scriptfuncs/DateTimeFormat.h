// The date-time formatter of the script functions and of a date-time
// value's text. Format letters in either case:
//   y yy (two-digit year), yyyy; m mm (month, or minutes right after an h),
//   mmm mmmm (short and long month name); d dd, ddd dddd (short and long day
//   name, also aaa aaaa), ddddd (short date format), dddddd (long date
//   format); h hh; n nn; s ss; z zzz; t tt (short and long time format);
//   AM/PM and A/P (12-hour clock, the marker in the case written), AMPM
//   (12-hour clock, the settings' markers); c (short date format, then a
//   blank and the long time format unless the time is exactly midnight);
//   "/" and ":" the settings' date and time separators; text in single or
//   double quotes copied without its quotes; anything else copied.
// An empty format is formatted as "c". Names and separators come from the
// given settings.
#pragma once

#include "FormatSettings.h"

#include <QDate>
#include <QString>

namespace tly {

// A date and the milliseconds since its midnight.
QString FormatScriptDateTime(const QDate& date, int msOfDay, const QString& format,
                             const TFormatSettings& settings);

// A date-time value (days since 1899-12-30, the time as the fraction),
// rounded to the millisecond. Throws ScriptError for a value outside the
// years 1 to 9999.
QString FormatScriptDateTime(double days, const QString& format, const TFormatSettings& settings);

}  // namespace tly
