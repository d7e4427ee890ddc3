// What a program's data module creates while its watcher is not linked into
// the build: a watcher of the common shape whose every poll reports, through
// the data module's debug log, that no watcher of that kind is built in. It
// never fires. Wiring the real watcher replaces it in the program's main.
#pragma once

#include "MonitorDMUn.h"

#include <QString>

namespace tly::monitors {

class TWatcherNotBuilt : public TMonitorCheck {
  public:
    explicit TWatcherNotBuilt(QString kind) : FKind(std::move(kind)) {}
    void CheckMonitor() override;

  private:
    QString FKind;
};

// NewWatcher gives a TWatcherNotBuilt of that kind; the parameter text is
// MonitorIdParameters.
TWatcherKind WatcherNotBuiltKind(const QString& kind);

}  // namespace tly::monitors
