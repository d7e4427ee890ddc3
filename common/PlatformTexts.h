// Platform texts that rows written by the product's other programs match, so
// they stay exactly as the Windows programs wrote them.
#pragma once

#include <QString>

namespace tly {

// APPLICATION_PLATFORM of every NODE_STATUS row the suite writes.
inline const QString kApplicationPlatform = QStringLiteral("Windows (32-bit)");

// Suffix of display names and window titles.
inline const QString kPlatformSuffix = QStringLiteral(" (32bit)");

}  // namespace tly
