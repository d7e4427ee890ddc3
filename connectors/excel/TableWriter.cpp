#include "TableWriter.h"

namespace tly::workbook {

bool IsValidSheetName(const QString& name) {
    if (name.isEmpty() || name.size() > 31 || name.startsWith(u'\'') || name.endsWith(u'\'')) {
        return false;
    }
    for (const QChar c : name) {
        if (QStringView(u"[]:*?/\\").contains(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace tly::workbook
