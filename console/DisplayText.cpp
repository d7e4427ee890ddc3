#include "DisplayText.h"

#include "DbTimeStamp.h"

#include <QLocale>
#include <QRegularExpression>

namespace tly::console {
namespace {

// The locale's long time format without a time-zone part.
QString LongTimeFormat(const QLocale& locale) {
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(zone);
    return format.trimmed();
}

// The system locale answers each question of a formatting under a
// process-wide lock, so that pages written side by side wait for each other
// there. A locale of the same name formats from its own data; it writes the
// times when it writes the system locale's texts for times that hold every
// digit and both halves of the day.
QLocale TimeLocale(const QLocale& system, const QString& format) {
    const QLocale own(system.name());
    for (const QTime probe : {QTime(1, 23, 45, 678), QTime(9, 8, 7, 60), QTime(12, 34, 56, 789),
                              QTime(0, 0, 0, 1), QTime(23, 59, 59, 999), QTime(10, 0)}) {
        if (own.toString(probe, format) != system.toString(probe, format)) {
            return system;
        }
    }
    return own;
}

// The system locale and its formats, read once: list pages write thousands
// of dates.
struct DateFormats {
    QLocale locale = QLocale::system();
    QString date = locale.dateFormat(QLocale::ShortFormat);
    QString time = LongTimeFormat(locale);
    QLocale timeLocale = TimeLocale(locale, time);
};

const DateFormats& Formats() {
    static const DateFormats formats;
    return formats;
}

}  // namespace

QString DisplayDateTime(const QDateTime& value) {
    if (!value.isValid()) {
        return {};
    }
    return DisplayDateTime(value.date(), value.time());
}

QString DisplayDateTime(QDate date, QTime time) {
    if (!date.isValid()) {
        return {};
    }
    const DateFormats& formats = Formats();
    // List pages write many times of the same few days: the last day's text
    // is kept (per thread, as pages are written on several).
    thread_local QDate lastDate;
    thread_local QString lastDateText;
    if (date != lastDate) {
        lastDateText = formats.locale.toString(date, formats.date);
        lastDate = date;
    }
    QString text = lastDateText;
    if (time != QTime(0, 0)) {
        text += QLatin1Char(' ');
        text += formats.timeLocale.toString(time, formats.time);
    }
    return text;
}

QString DisplayText(const QVariant& value) {
    if (value.isNull() || !value.isValid()) {
        return {};
    }
    if (value.typeId() == qMetaTypeId<DbTimeStamp>()) {
        const DbTimeStamp t = value.value<DbTimeStamp>();
        return DisplayDateTime(t.Date(), t.Time());
    }
    switch (value.typeId()) {
        case QMetaType::QDateTime:
            return DisplayDateTime(value.toDateTime());
        case QMetaType::QDate:
            return DisplayDateTime(QDateTime(value.toDate(), QTime(0, 0)));
        case QMetaType::Double:
        case QMetaType::Float: {
            const double number = value.toDouble();
            QString text = QString::number(number, 'g', 15);
            return text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
        }
        case QMetaType::QByteArray:
            return QString::fromLatin1(value.toByteArray());
        default:
            return value.toString();
    }
}

QString DisplayText(const DbField& field) {
    if (field.IsNull()) {
        return {};
    }
    if (field.IsBlob()) {
        return field.AsString();
    }
    return DisplayText(field.Value());
}

}  // namespace tly::console
