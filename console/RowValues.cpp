/*
 * Reads the values of a database row as times, flags, whole numbers or text, whatever type the
 * driver gave them. The readings come in two sets, one for DbField and one for DbValueRef; a
 * DbValueRef that wraps a field is handed to the DbField overload, so both give the same result.
 * Time stamps with a type of their own are taken directly, and what is left goes through its text
 * and DateTimeOfText. No state is kept between calls.
 */
#include "RowValues.h"

#include "DbTimeStamp.h"
#include "DisplayText.h"
#include "HtmlText.h"
#include "LocalWallClock.h"

namespace tly::console {

namespace {

// A time stamp's text read as DateTimeOf reads it.
QDateTime DateTimeOfText(const QString& value) {
    const QString text = value.trimmed();
    // Each format must match the whole text, so "2024-03-05 10:00" fails the first two and is read
    // by the third. The date alone gives midnight.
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
    // The ISO reader expects "T" between date and time: "2024-03-05 10:00:00.5" becomes
    // "2024-03-05T10:00:00.5", half a second after ten.
    iso.replace(QLatin1Char(' '), QLatin1Char('T'));
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

// The text that DbField::AsString writes for the value.
QString AsString(const DbValueRef& value) {
    switch (value.kind) {
        case DbValueRef::Kind::Text:
            return value.text.toString();
        case DbValueRef::Kind::Integer:
            return QString::number(value.integer);
        case DbValueRef::Kind::Float:
            // Fifteen significant digits hide the binary remainder of a double: 0.1 + 0.2 is
            // written "0.3".
            return QString::number(value.number, 'g', 15);
        case DbValueRef::Kind::Field:
            return value.field->AsString();
        case DbValueRef::Kind::TimeStamp:
            return value.stamp.ToString();
        case DbValueRef::Kind::Null:
            break;
    }
    return {};
}

}  // namespace

QDateTime DateTimeOf(const DbField& field) {
    if (field.IsNull()) {
        return {};
    }
    const QVariant& value = field.Value();
    // The type is tested before any text is made. A QDateTime keeps its own time zone, while a
    // DbTimeStamp becomes UTC; both still name an instant and can be subtracted.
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
    return DateTimeOfText(field.AsString());
}

QString DateTimeText(const DbField& field) {
    // A DbTimeStamp is displayed from its stored value and does not pass through DateTimeOf, which
    // would turn it into UTC first.
    if (!field.IsNull() && field.Value().typeId() == qMetaTypeId<DbTimeStamp>()) {
        return DisplayText(field.Value());
    }
    const QDateTime value = DateTimeOf(field);
    return value.isValid() ? DisplayDateTime(value) : DisplayText(field);
}

void AppendDateTimeText(QString& out, const DbField& field) {
    if (!field.IsNull() && field.Value().typeId() == qMetaTypeId<DbTimeStamp>()) {
        // The stamp is read inside the QVariant without a copy. The cast is valid only because the
        // type was tested just before.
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
    // Narrowed from 64 bits, so the flag has to fit an int.
    return static_cast<int>(IntegerOf(field, 0));
}

// A floating value is cut towards zero, but text must be a whole number: the double 2.9 gives 2,
// the text "2.9" gives `fallback`, and " 42 " gives 42.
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

void AppendDateTimeText(QByteArray& out, const DbValueRef& value) {
    switch (value.kind) {
        case DbValueRef::Kind::Field:
            AppendDateTimeText(out, *value.field);
            return;
        case DbValueRef::Kind::Null:
            return;
        case DbValueRef::Kind::TimeStamp:
            AppendDisplayText(out, value);
            return;
        // Numbers are tried as text too. The integer 2024 matches no date format, so it is
        // displayed as the plain value.
        case DbValueRef::Kind::Text:
        case DbValueRef::Kind::Integer:
        case DbValueRef::Kind::Float: {
            const QDateTime time = DateTimeOfText(AsString(value));
            if (time.isValid()) {
                AppendUtf8(out, DisplayDateTime(time));
            } else {
                AppendDisplayText(out, value);
            }
            return;
        }
    }
}

int FlagOf(const DbValueRef& value) {
    switch (value.kind) {
        case DbValueRef::Kind::Field:
            return FlagOf(*value.field);
        case DbValueRef::Kind::Integer:
            return static_cast<int>(value.integer);
        case DbValueRef::Kind::Float:
            // Goes through qint64 as the DbField overload does, so that both cut a fraction the
            // same way.
            return static_cast<int>(static_cast<qint64>(value.number));
        case DbValueRef::Kind::Text: {
            bool ok = false;
            const qint64 number = value.text.trimmed().toLongLong(&ok);
            return ok ? static_cast<int>(number) : 0;
        }
        case DbValueRef::Kind::Null:
        case DbValueRef::Kind::TimeStamp:
            break;
    }
    return 0;
}

std::optional<qint64> InstantMsOf(const DbValueRef& value) {
    QDateTime time;
    switch (value.kind) {
        case DbValueRef::Kind::Null:
            return std::nullopt;
        case DbValueRef::Kind::TimeStamp:
            // The stamp goes straight to milliseconds; the other kinds build a QDateTime and reach
            // the validity test at the end.
            return LocalWallClockToUtcMs(value.stamp.Date(), value.stamp.Time());
        case DbValueRef::Kind::Field:
            time = DateTimeOf(*value.field);
            break;
        case DbValueRef::Kind::Text:
        case DbValueRef::Kind::Integer:
        case DbValueRef::Kind::Float:
            time = DateTimeOfText(AsString(value));
            break;
    }
    return time.isValid() ? std::optional<qint64>(time.toMSecsSinceEpoch()) : std::nullopt;
}

// The view points into the value's text or into `storage`, so it may be used only while that one
// lives unchanged. For Kind::Text `storage` keeps its former content; for Null the result is
// empty.
QStringView TextOf(const DbValueRef& value, QString& storage) {
    if (value.kind == DbValueRef::Kind::Text) {
        return value.text;
    }
    storage = AsString(value);
    return storage;
}

}  // namespace tly::console
