// Error texts as the desktop programs show them: password items of any
// connection string removed, and the password itself never repeated.
#pragma once

#include <QString>

namespace tly::desktop {

// `text` without the values of PWD/Password items and with every occurrence
// of `password` (when not empty) replaced by "****".
QString SafeErrorText(const QString& text, const QString& password);

}  // namespace tly::desktop
