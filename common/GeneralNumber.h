// The general number format: the shortest text of a double with up to 15
// significant digits.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <cstring>

namespace tly {

// "00" to "99", two characters each.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two decimal digits of `value` (below 100) written to `out`.
inline void WriteTwoDigits(char* out, unsigned value) {
    std::memcpy(out, kDigitPairs + 2 * value, 2);
}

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
