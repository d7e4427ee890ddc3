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

}  // namespace

QString DisplayDateTime(const QDateTime& value) {
    if (!value.isValid()) {
        return {};
    }
    const QLocale locale = QLocale::system();
    QString text = locale.toString(value.date(), QLocale::ShortFormat);
    if (value.time() != QTime(0, 0)) {
        text += QLatin1Char(' ') + locale.toString(value.time(), LongTimeFormat(locale));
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
