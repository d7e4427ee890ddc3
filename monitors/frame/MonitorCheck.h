// The common shape of the watchers: one object per enabled monitor row,
// polled now and then on the shared thread pool. A poll (CheckMonitor) looks
// at the watched source once, raises OnMonitor when it finds an event and
// reports its failures through OnLogErrorMessage.
#pragma once

#include "TlyTypes.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tly::monitors {

class TMonitorCheck;

// Raised on the poll task's thread when a watcher finds an event. It queues
// the execution and may throw when that fails; the watcher then reports the
// failure as its own and keeps its last-seen state, so the event is not lost.
using TOnMonitor = std::function<void(TMonitorCheck& sender)>;
// Receives one failure text of a poll.
using TOnLogErrorMessage = std::function<void(const QString& text)>;

class TMonitorCheck {
public:
    TMonitorCheck() = default;
    virtual ~TMonitorCheck() = default;
    TMonitorCheck(const TMonitorCheck&) = delete;
    TMonitorCheck& operator=(const TMonitorCheck&) = delete;

    // One poll of the watched source. Never throws: failures go to
    // OnLogErrorMessage.
    virtual void CheckMonitor() = 0;

    // Called once, when the watcher is freed because its row no longer asks
    // for it (deleted, disabled or moved to another computer), never when
    // the service stops: what the watcher keeps between runs goes with it.
    virtual void Dropped() {}

    // Settings, written by the worker only while Running is false.
    TReaderConnection Connection;
    std::int32_t EVENT_MONITOR_ID = 0;
    std::int32_t OBJECT_ID = 0;
    QString COMPUTER_NAME;
    QString APPLICATION_PLATFORM;
    QDateTime ExpectedExecutionTime;
    TOnMonitor OnMonitor;
    TOnLogErrorMessage OnLogErrorMessage;

    // Set by the worker when it schedules a poll, cleared by the poll task
    // when the check has ended; the worker neither refreshes, polls nor frees
    // a watcher while it is set.
    std::atomic<bool> Running{false};

    // Set by the frame when it frees its watchers (the service stops or the
    // remote stop flag is set): the check in progress gives up at its next
    // wait on the server, within about a second, without reporting a failure
    // and without firing. Never cleared: an aborted watcher is being freed.
    std::atomic<bool> Aborted{false};

protected:
    // Reports a failure; an aborted check reports nothing (its failure is
    // the abort itself).
    void LogError(const QString& text) const {
        if (OnLogErrorMessage && !Aborted) {
            OnLogErrorMessage(text);
        }
    }
    // Raises OnMonitor, unless the check was aborted; throws what the
    // handler throws.
    void Fire() {
        if (OnMonitor && !Aborted) {
            OnMonitor(*this);
        }
    }
};

}  // namespace tly::monitors
