#include "RowValues.h"

#include "DbTimeStamp.h"
#include "DisplayText.h"
#include "HtmlText.h"
#include "LocalWallClock.h"

namespace tly::console {

QDateTime DateTimeOf(const DbField& field) {
    if (field.IsNull()) {
        return {};
    }
    const QVariant& value = field.Value();
    if (value.typeId() == QMetaType::QDateTime) {
        return value.toDateTime();
    }
    if (value.typeId() == qMetaTypeId<DbTimeStamp>()) {
        const DbTimeStamp t = value.value<DbTimeStamp>();
        return LocalWallClockToUtc(t.Date(), t.Time());
    }
    if (value.typeId() == QMetaType::QDate) {
        return QDateTime(value.toDate(), QTime(0, 0));
    }
    const QString text = field.AsString().trimmed();
    for (const QString& format :
         {QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"), QStringLiteral("yyyy-MM-dd HH:mm:ss"),
          QStringLiteral("yyyy-MM-dd HH:mm"), QStringLiteral("yyyy-MM-dd")}) {
        const QDateTime parsed = QDateTime::fromString(text, format);
        if (parsed.isValid()) {
            return parsed;
        }
    }
    // Fractions of other lengths ("10:00:00.5") and the ISO form.
    QString iso = text;
    iso.replace(QLatin1Char(' '), QLatin1Char('T'));
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

QString DateTimeText(const DbField& field) {
    if (!field.IsNull() && field.Value().typeId() == qMetaTypeId<DbTimeStamp>()) {
        return DisplayText(field.Value());
    }
    const QDateTime value = DateTimeOf(field);
    return value.isValid() ? DisplayDateTime(value) : DisplayText(field);
}

void AppendDateTimeText(QString& out, const DbField& field) {
    if (!field.IsNull() && field.Value().typeId() == qMetaTypeId<DbTimeStamp>()) {
        const DbTimeStamp* t = static_cast<const DbTimeStamp*>(field.Value().constData());
        AppendDisplayDateTime(out, t->Date(), t->Time());
        return;
    }
    out += DateTimeText(field);
}

void AppendDateTimeText(QByteArray& out, const DbField& field) {
    if (!field.IsNull() && field.Value().typeId() == qMetaTypeId<DbTimeStamp>()) {
        AppendDisplayText(out, field);
        return;
    }
    AppendUtf8(out, DateTimeText(field));
}

int FlagOf(const DbField& field) {
    return static_cast<int>(IntegerOf(field, 0));
}

qint64 IntegerOf(const DbField& field, qint64 fallback) {
    if (field.IsNull()) {
        return fallback;
    }
    bool ok = false;
    const QVariant& value = field.Value();
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
        return value.toLongLong();
    }
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        return static_cast<qint64>(value.toDouble());
    }
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    return ok ? number : fallback;
}

}  // namespace tly::console
