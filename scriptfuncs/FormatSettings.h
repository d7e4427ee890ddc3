// The process-wide format settings that script value conversions use:
// separators, month and day names in their normal case, date and time
// formats and the AM/PM designators. Read from the system locale unless a
// caller (a test, a program's start-up) injects its own.
#pragma once

#include <QChar>
#include <QString>

#include <array>
#include <memory>

namespace tly {

struct TFormatSettings {
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(',');
    QChar DateSeparator = QLatin1Char('/');
    QChar TimeSeparator = QLatin1Char(':');
    // Formats in the letters of the date-time formatter (DateTimeFormat.h).
    QString ShortDateFormat = QStringLiteral("M/d/yyyy");
    QString LongDateFormat = QStringLiteral("dddd, MMMM d, yyyy");
    QString ShortTimeFormat = QStringLiteral("h:nn AMPM");
    QString LongTimeFormat = QStringLiteral("h:nn:ss AMPM");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    std::array<QString, 12> ShortMonthNames;
    std::array<QString, 12> LongMonthNames;
    std::array<QString, 7> ShortDayNames;  // Monday first
    std::array<QString, 7> LongDayNames;
};

// The settings of the system locale (QLocale::system()).
TFormatSettings SystemFormatSettings();

// The settings in force. Until SetFormatSettings is called they are the
// system locale's, read on first use. Safe to call from any thread.
std::shared_ptr<const TFormatSettings> FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

}  // namespace tly
