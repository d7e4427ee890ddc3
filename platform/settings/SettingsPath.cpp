#include "SettingsPath.h"

namespace tly {

QStringList SplitKeyPath(const QString& path) {
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

QStringList ResolveSettingsPath(const QStringList& rootParts, const QString& path) {
    QStringList parts = rootParts;
    for (const QString& part : SplitKeyPath(path)) {
        if (part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty()) {
                parts.removeLast();
            }
            continue;
        }
        parts.append(part);
    }
    return parts;
}

}  // namespace tly
