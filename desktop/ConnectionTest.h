// The connection test of the desktop programs: connect, then show
// "Connected!" or the provider's message (without the password).
#pragma once

#include <QString>

class QWidget;

namespace tly {
class DbConnection;
class SettingsStore;
}  // namespace tly

namespace tly::desktop {

// Closes `adc`, opens it on `connectionString` with the data-access options
// of the settings, and reports the outcome through the desktop's boxes. The
// connection stays open after a success. Returns whether it connected.
bool TestConnection(QWidget* parent, DbConnection& adc, const SettingsStore& settings,
                    const QString& connectionString, const QString& password);

}  // namespace tly::desktop
