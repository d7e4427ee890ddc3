// Registration of an event-log source: the values that the event viewer of
// the original platform needs, written into the settings hive under
// "SYSTEM\CurrentControlSet\Services\Eventlog\Application\<source>".
#pragma once

#include "TlyError.h"

#include <QString>

namespace tly {

class ELogException : public TlyError {
  public:
    using TlyError::TlyError;
};

inline const QString kEventLogApplicationKey =
    QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application");
inline const QString kEventMessageFile = QStringLiteral("EventMessageFile");
inline const QString kTypesSupported = QStringLiteral("TypesSupported");
inline constexpr int kTypesSupportedValue = 7;  // error, warning and information

// Writes "EventMessageFile" (`messageFile`, or this program's full path when
// empty) and "TypesSupported" = 7 under the source's key, creating it.
// True when both were written. Only this computer is served: a `server` that
// is neither empty nor this computer's name raises ELogException("Could not
// connect to registry on server <server>").
bool RegisterEventLogSource(const QString& sourceName, const QString& server,
                            const QString& messageFile);

}  // namespace tly
