// Records what a watcher fired and reported, and can make its event handler
// fail (as a failed queue insert does).
#pragma once

#include "MonitorCheck.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tly::monitors {

class TWatcherRecorder {
  public:
    // What the handler saw of the watcher at each event.
    std::function<QString(TMonitorCheck&)> Describe = [](TMonitorCheck&) { return QString(); };

    void Attach(TMonitorCheck& watcher) {
        watcher.OnMonitor = [this](TMonitorCheck& sender) {
            if (FailNext) {
                FailNext = false;
                throw std::runtime_error("Queue insert failed");
            }
            Fired.push_back(Describe(sender));
        };
        watcher.OnLogErrorMessage = [this](const QString& text) { Errors << text; };
    }

    // Runs one poll and returns how many events it fired.
    int Poll(TMonitorCheck& watcher) {
        const size_t before = Fired.size();
        watcher.Running = true;
        watcher.CheckMonitor();
        watcher.Running = false;
        return static_cast<int>(Fired.size() - before);
    }

    std::vector<QString> Fired;
    QStringList Errors;
    bool FailNext = false;
};

}  // namespace tly::monitors
