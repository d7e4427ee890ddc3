// Writes one table (a header row, then data rows) as an .xlsx or .xls
// workbook. Numbers stay numbers; date-times are day numbers shown with
// "yyyy-mm-dd hh:mm:ss.000". Both write a temporary file beside the target
// and rename it over the target, so a failed save leaves an existing file
// as it was.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

namespace tly::workbook {

using TableValue = std::variant<std::monostate, double, QString, QDateTime>;

struct Table {
    QString sheetName = QStringLiteral("Sheet1");
    QStringList headers;
    std::vector<std::vector<TableValue>> rows;
};

// The number format of date-time cells.
inline const char kDateTimeFormat[] = "yyyy-mm-dd hh:mm:ss.000";

// Sheet names: 1 to 31 characters, none of []:*?/\ and no apostrophe at
// either end.
bool IsValidSheetName(const QString& name);

// Raise WorkbookError naming the file when the save fails or the table does
// not fit the format (rows, columns, text length).
void WriteXlsxTable(const QString& path, const Table& table);
void WriteXlsTable(const QString& path, const Table& table);

}  // namespace tly::workbook
