// Display texts of repository values in the console's pages: numbers as
// decimal text, dates and times in the system's short date and long time
// format (the time left out at midnight), nothing for an empty value.
#pragma once

#include "DbField.h"
#include "DbValueRef.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace tly::console {

QString DisplayText(const QVariant& value);
QString DisplayText(const DbField& field);
QString DisplayDateTime(const QDateTime& value);
// The same for a date and time of day as they stand (no zone involved).
QString DisplayDateTime(QDate date, QTime time);
// The same text appended to `out` (list pages reuse one buffer for it).
void AppendDisplayDateTime(QString& out, QDate date, QTime time);
// The same appended as UTF-8 (list pages write their tables as UTF-8).
void AppendDisplayDateTime(QByteArray& out, QDate date, QTime time);
// DisplayText(field) appended as UTF-8: whole numbers, texts and time stamps
// read from the field's value as they are, without a text made for each.
void AppendDisplayText(QByteArray& out, const DbField& field);
// The same for a value read in place.
void AppendDisplayText(QByteArray& out, const DbValueRef& value);

}  // namespace tly::console
