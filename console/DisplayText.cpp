#include "DisplayText.h"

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

// The system locale and its formats, read once: list pages write thousands
// of dates.
struct DateFormats {
    QLocale locale = QLocale::system();
    QString date = locale.dateFormat(QLocale::ShortFormat);
    QString time = LongTimeFormat(locale);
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
    const DateFormats& formats = Formats();
    // List pages write many times of the same few days: the last day's text
    // is kept (per thread, as pages are written on several).
    thread_local QDate lastDate;
    thread_local QString lastDateText;
    const QDate date = value.date();
    if (date != lastDate) {
        lastDateText = formats.locale.toString(date, formats.date);
        lastDate = date;
    }
    QString text = lastDateText;
    const QTime time = value.time();
    if (time != QTime(0, 0)) {
        text += QLatin1Char(' ');
        text += formats.locale.toString(time, formats.time);
    }
    return text;
}

QString DisplayText(const QVariant& value) {
    if (value.isNull() || !value.isValid()) {
        return {};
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
