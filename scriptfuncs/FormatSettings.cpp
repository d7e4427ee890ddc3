#include "FormatSettings.h"

#include <QLocale>

#include <mutex>

namespace tly {
namespace {

struct SettingsState {
    std::mutex lock;  // guards current
    std::shared_ptr<const TFormatSettings> current;
};

SettingsState& State() {
    static SettingsState state;
    return state;
}

QChar FirstOr(const QString& text, QChar fallback) {
    return text.isEmpty() ? fallback : text.front();
}

// Qt's format letters, turned into ours: Qt writes the AM/PM marker as "AP"
// or "ap" and may use "HH"/"H" for the 24-hour clock, which ours writes as
// "hh"/"h" when no marker follows.
QString FromQtFormat(QString format) {
    format.replace(QStringLiteral("ap"), QStringLiteral("AP"), Qt::CaseSensitive);
    format.replace(QStringLiteral("A"), QStringLiteral("AP"));
    format.replace(QStringLiteral("APP"), QStringLiteral("AP"));
    format.replace(QLatin1Char('H'), QLatin1Char('h'));
    return format;
}

}  // namespace

TFormatSettings SystemFormatSettings() {
    const QLocale locale = QLocale::system();
    TFormatSettings s;
    s.DecimalSeparator = FirstOr(locale.decimalPoint(), QLatin1Char('.'));
    s.ThousandSeparator = FirstOr(locale.groupSeparator(), QLatin1Char(','));
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    for (const QChar c : shortDate) {
        if (!c.isLetter() && c != QLatin1Char('\'')) {
            s.DateSeparator = c;
            break;
        }
    }
    const QString longTime = locale.timeFormat(QLocale::LongFormat);
    for (const QChar c : longTime) {
        if (!c.isLetter() && !c.isSpace() && c != QLatin1Char('\'')) {
            s.TimeSeparator = c;
            break;
        }
    }
    s.ShortDateFormat = FromQtFormat(shortDate);
    s.LongDateFormat = FromQtFormat(locale.dateFormat(QLocale::LongFormat));
    s.ShortTimeFormat = FromQtFormat(locale.timeFormat(QLocale::ShortFormat));
    // Qt's long time format carries the time zone ("t"); ours has none.
    s.LongTimeFormat = FromQtFormat(longTime).remove(QLatin1Char('t')).trimmed();
    s.TimeAMString = locale.amText();
    s.TimePMString = locale.pmText();
    for (int m = 0; m < 12; ++m) {
        s.ShortMonthNames[m] = locale.monthName(m + 1, QLocale::ShortFormat);
        s.LongMonthNames[m] = locale.monthName(m + 1, QLocale::LongFormat);
    }
    for (int d = 0; d < 7; ++d) {
        s.ShortDayNames[d] = locale.dayName(d + 1, QLocale::ShortFormat);
        s.LongDayNames[d] = locale.dayName(d + 1, QLocale::LongFormat);
    }
    return s;
}

std::shared_ptr<const TFormatSettings> FormatSettings() {
    auto& s = State();
    std::lock_guard guard(s.lock);
    if (!s.current) {
        s.current = std::make_shared<const TFormatSettings>(SystemFormatSettings());
    }
    return s.current;
}

void SetFormatSettings(const TFormatSettings& settings) {
    auto next = std::make_shared<const TFormatSettings>(settings);
    auto& s = State();
    std::lock_guard guard(s.lock);
    s.current = std::move(next);
}

}  // namespace tly
