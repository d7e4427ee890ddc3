// The general number format: the shortest text of a double with up to 15
// significant digits.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

namespace tly {

// Fixed notation when the value has at most 15 integer digits and its
// magnitude is at least 0.00001 (or it is 0), else scientific ("1.5E-6",
// "1.2345E20"); trailing zeros dropped; `decimalSeparator` between the whole
// and the fractional digits. "NAN", "INF" and "-INF" for the special values.
QString FormatGeneralNumber(double value, QChar decimalSeparator);

// The longest text that FormatGeneralNumberTo writes.
inline constexpr int kGeneralNumberMaxChars = 32;

// The same text in ASCII with '.' as the separator, written to `out` (room
// for kGeneralNumberMaxChars); returns the number of characters written.
int FormatGeneralNumberTo(double value, char* out);

// The text of FormatGeneralNumber in UTF-8, put in `target` (whose buffer is
// kept when large enough); `separatorUtf8` holds the separator's UTF-8 bytes.
void SetGeneralNumberUtf8(QByteArray& target, double value, const QByteArray& separatorUtf8);

}  // namespace tly
