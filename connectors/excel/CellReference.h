// A1-style cell references ("AB12").
#pragma once

#include <QString>

namespace tly::workbook {

struct CellReference {
    int row = 0;     // 1-based
    int column = 0;  // 1-based
};

// Parses "AB12" into row 12, column 28; letters in either case. Raises
// WorkbookError for an empty text, a missing part, a row or column of 0 or
// beyond 1048576 rows / 16384 columns, or any other character.
CellReference ParseCellReference(const QString& text);

// "AB" for column 28.
QString ColumnName(int column);

}  // namespace tly::workbook
