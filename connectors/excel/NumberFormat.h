// Displayed text of a cell value under a spreadsheet number format.
#pragma once

#include <QString>

namespace tly::workbook {

// The format code of a built-in number format id (0 General, 2 "0.00",
// 14 "mm-dd-yy", 49 "@", ...); an empty text for an id with no built-in code.
QString BuiltInFormatCode(int id);

// True when the format shows dates or times (y, m, d, h, s codes outside
// quoted text and brackets).
bool IsDateFormat(const QString& code);

// The text a spreadsheet shows for `value` under `code`: General (at most 11
// characters), digit placeholders 0 # ?, thousands separator, percent,
// scientific, literal and quoted text, sections for negative and zero values,
// date and time codes (the day number counts from 1899-12-30 with the 1900
// leap-year quirk, or from 1904-01-01 when `date1904`). Fraction formats
// ("# ?/?") show the General text.
QString FormatNumber(double value, const QString& code, bool date1904);

// The text shown for a text cell: the format's text section ("@") or the text.
QString FormatText(const QString& text, const QString& code);

// The General rendering alone: up to 11 characters, else scientific.
QString FormatGeneral(double value);

}  // namespace tly::workbook
