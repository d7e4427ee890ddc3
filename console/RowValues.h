// Values of repository rows as the console's pages use them. Drivers report
// the columns of a derived table in different ways (the SQLite driver gives
// time stamps of a UNION as text), so a page that knows a column's meaning
// reads it through these.
#pragma once

#include "DbField.h"
#include "DbValueRef.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tly::console {

// A time stamp: the field's own, or its text read as "yyyy-MM-dd HH:mm:ss"
// with optional fractions (or ISO 8601); invalid when empty or unreadable.
// A DbTimeStamp (a local date and time) gives its instant as a UTC value.
QDateTime DateTimeOf(const DbField& field);
// Its display text (DisplayText.h); the field's text when it is no time.
QString DateTimeText(const DbField& field);
// The same text appended to `out`.
void AppendDateTimeText(QString& out, const DbField& field);
// The same text appended as UTF-8.
void AppendDateTimeText(QByteArray& out, const DbField& field);
// An integer flag; 0 when empty or not a number.
int FlagOf(const DbField& field);
// A whole number; `fallback` when empty or not a number.
qint64 IntegerOf(const DbField& field, qint64 fallback = 0);

// The same readings of a value read in place (DbQuery::NextInPlace).
void AppendDateTimeText(QByteArray& out, const DbValueRef& value);
int FlagOf(const DbValueRef& value);
// DateTimeOf's instant in milliseconds since the epoch; none when invalid.
std::optional<qint64> InstantMsOf(const DbValueRef& value);
// The value's text (as DbField::AsString writes it), in `storage` when it
// is not a text seen in place.
QStringView TextOf(const DbValueRef& value, QString& storage);

}  // namespace tly::console
