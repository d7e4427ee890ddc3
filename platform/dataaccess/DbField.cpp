/*
 * Holds one column's value for the current row and converts it on request. Values enter through
 * the Load methods when a row is read, or through SetValue while the owning dataset edits or
 * inserts, and both keep null_ in step with value_ so that the conversions can answer NULL first.
 * They then branch on the type the QVariant really holds, not on type_, because a column's value
 * can arrive as another type, such as text in a time stamp column.
 */
#include "DbField.h"

#include "AnsiCodePage.h"
#include "DbDataSet.h"
#include "DbTimeStamp.h"
#include "TlyError.h"

#include <cmath>
#include <limits>

namespace tly {

namespace {

[[noreturn]] void ThrowInteger(const QString& text) {
    throw TlyError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

qint64 TextToInt64(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        ThrowInteger(text);
    }
    return value;
}

}  // namespace

// The QVariant has a type but no value; OdbcStatement::FillParam picks the SQL type of a bound
// NULL from it. Unknown gives an untyped QVariant, which is bound as text.
QVariant DbNull(DbFieldType type) {
    switch (type) {
        case DbFieldType::String:
            return QVariant(QMetaType::fromType<QString>());
        case DbFieldType::Integer:
            return QVariant(QMetaType::fromType<qlonglong>());
        case DbFieldType::Float:
            return QVariant(QMetaType::fromType<double>());
        case DbFieldType::DateTime:
            return QVariant(QMetaType::fromType<QDateTime>());
        case DbFieldType::Blob:
            return QVariant(QMetaType::fromType<QByteArray>());
        case DbFieldType::Unknown:
            break;
    }
    return QVariant();
}

DbField::DbField(const QString& name, DbFieldType type, int sqlType, DbDataSet* owner)
    : name_(name), type_(type), sqlType_(sqlType), owner_(owner), value_(DbNull(type)) {}

QString DbField::AsString() const {
    if (IsNull()) {
        return {};
    }
    // The id of a custom type is known only at run time, so it cannot be a case label in the
    // switch below.
    if (value_.typeId() == qMetaTypeId<DbTimeStamp>()) {
        return value_.value<DbTimeStamp>().ToString();
    }
    switch (value_.typeId()) {
        case QMetaType::QByteArray:
            return FromAnsi(value_.toByteArray());
        case QMetaType::QDateTime:
            return value_.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        case QMetaType::Double:
            return QString::number(value_.toDouble(), 'g', 15);
        default:
            return value_.toString();
    }
}

qint64 DbField::AsLargeInt() const {
    if (IsNull()) {
        return 0;
    }
    switch (value_.typeId()) {
        case QMetaType::Double: {
            const double v = value_.toDouble();
            // Checked before llround, whose result is unspecified for NaN, infinity or a value
            // beyond 64 bits. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
            if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) {
                ThrowInteger(AsString());
            }
            return std::llround(v);
        }
        case QMetaType::QString:
            return TextToInt64(value_.toString());
        case QMetaType::QByteArray:
            return TextToInt64(AsString());
        case QMetaType::Bool:
            return value_.toBool() ? 1 : 0;
        default: {
            bool ok = false;
            const qint64 v = value_.toLongLong(&ok);
            if (!ok) {
                ThrowInteger(AsString());
            }
            return v;
        }
    }
}

std::int32_t DbField::AsInteger() const {
    // Texts and doubles are parsed or rounded by AsLargeInt first; 2147483648 passes there and
    // throws here.
    const qint64 v = AsLargeInt();
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
        ThrowInteger(AsString());
    }
    return static_cast<std::int32_t>(v);
}

double DbField::AsFloat() const {
    if (IsNull()) {
        return 0.0;
    }
    bool ok = false;
    const double v = value_.typeId() == QMetaType::QString
                         ? value_.toString().trimmed().toDouble(&ok)
                         : value_.toDouble(&ok);
    if (!ok) {
        throw TlyError(QStringLiteral("'%1' is not a valid floating point value").arg(AsString()));
    }
    return v;
}

QDateTime DbField::AsDateTime() const {
    if (IsNull()) {
        return {};
    }
    if (value_.typeId() == qMetaTypeId<DbTimeStamp>()) {
        const DbTimeStamp t = value_.value<DbTimeStamp>();
        return QDateTime(t.Date(), t.Time(), Qt::LocalTime);
    }
    return value_.toDateTime();
}

QByteArray DbField::AsBytes() const {
    if (IsNull()) {
        return {};
    }
    if (value_.typeId() == QMetaType::QByteArray) {
        return value_.toByteArray();
    }
    return AsString().toUtf8();
}

void DbField::SetValue(const QVariant& value) {
    // A field without an owner refuses every change. DbQuery creates its fields that way, so they
    // can only be read.
    if (!owner_ || (owner_->GetState() != DbDataSet::State::Edit &&
                    owner_->GetState() != DbDataSet::State::Insert)) {
        throw TlyError(QStringLiteral("Dataset not in edit or insert mode"));
    }
    null_ = value.isNull();
    value_ = null_ ? DbNull(type_) : value;
    modified_ = true;
}

void DbField::Clear() {
    SetValue(QVariant());
}

void DbField::Load(const QVariant& value) {
    null_ = value.isNull();
    value_ = null_ ? DbNull(type_) : value;
    modified_ = false;
}

void DbField::Load(QVariant&& value) {
    // Taken before the move, since the moved-from variant no longer tells whether it was NULL.
    null_ = value.isNull();
    if (null_) {
        value_ = DbNull(type_);
    } else {
        value_ = std::move(value);
    }
    modified_ = false;
}

void DbField::LoadSwapping(QVariant& value) {
    // A NULL is not swapped: the field gets a typed NULL and the caller's variant stays as it
    // came.
    null_ = value.isNull();
    if (null_) {
        value_ = DbNull(type_);
    } else {
        value_.swap(value);
    }
    modified_ = false;
}

}  // namespace tly
