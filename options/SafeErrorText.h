// Error texts as the options program shows them: password items of any
// connection string removed, and the password itself never repeated.
#pragma once

#include <QString>

namespace tly::options {

// `text` without the values of PWD/Password items and with every occurrence
// of `password` (when not empty) replaced by "****".
QString SafeErrorText(const QString& text, const QString& password);

}  // namespace tly::options
