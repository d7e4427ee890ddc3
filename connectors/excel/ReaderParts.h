// The format readers behind Workbook::open.
#pragma once

#include "Workbook.h"

namespace tly::workbook::detail {

void ReadXlsx(const QString& path, Workbook::Builder& builder);
void ReadXls(const QString& path, Workbook::Builder& builder);

}  // namespace tly::workbook::detail
