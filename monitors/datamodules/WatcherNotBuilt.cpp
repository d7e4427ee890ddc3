/*
 * Builds placeholder watchers through a factory; their polls only log the kind it handed them.
 */
#include "WatcherNotBuilt.h"

namespace tly::monitors {

void TWatcherNotBuilt::CheckMonitor() {
    LogError(QString::number(EVENT_MONITOR_ID) + QStringLiteral(" No ") + FKind +
             QStringLiteral(" watcher is built into this program"));
}

TWatcherKind WatcherNotBuiltKind(const QString& kind) {
    // Captures a copy: the factory can outlive the caller's string.
    return {[kind] { return std::make_unique<TWatcherNotBuilt>(kind); }, MonitorIdParameters};
}

}  // namespace tly::monitors
