/*
 * Turns a backslash path into key names counted from the hive root and rejects one that ends
 * outside the storage root. The names are applied one by one to a copy of the root's names, and
 * the finished result is then checked without regard to case.
 */
#include "SettingsPath.h"

#include "SettingsTree.h"
#include "TlyError.h"

namespace tly {
namespace {

// True when `parts` begins with the first `count` names of `prefix`.
bool StartsWith(const QStringList& parts, const QStringList& prefix, qsizetype count) {
    if (parts.size() < count) {
        return false;
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (parts[i].compare(prefix[i], Qt::CaseInsensitive) != 0) {
            return false;
        }
    }
    return true;
}

// The expression editor keeps its values in "ee" beside the storage root.
bool IsInExpressionEditorKey(const QStringList& parts, const QStringList& rootParts) {
    // Compares all root names but the last, whose place the editor's key takes: with root A\B,
    // "..\ee" becomes A\ee.
    const qsizetype depth = rootParts.size();
    return depth > 0 && StartsWith(parts, rootParts, depth - 1) && parts.size() >= depth &&
           parts[depth - 1].compare(settings::kExpressionEditorKey, Qt::CaseInsensitive) == 0;
}

[[noreturn]] void LeavesTheRoot(const QString& path) {
    throw TlyError(
        QStringLiteral("The settings path \"%1\" leads outside the settings root").arg(path));
}

}  // namespace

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
            if (parts.isEmpty()) {
                LeavesTheRoot(path);
            }
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    // Only the end of the path counts: with root A\B, "..\B\C" is accepted and "..\C" throws.
    // Empty `rootParts` accept every result.
    if (!StartsWith(parts, rootParts, rootParts.size()) &&
        !IsInExpressionEditorKey(parts, rootParts)) {
        LeavesTheRoot(path);
    }
    return parts;
}

}  // namespace tly
