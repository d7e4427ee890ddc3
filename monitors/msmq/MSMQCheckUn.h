// The message-queue watcher: fires when the message at the head of its queue
// arrived later than the head message it saw at its previous check. Messages
// are only peeked at, never received.
#pragma once

#include "MonitorCheck.h"

#include <QDateTime>

#include <cstdint>

namespace tly::monitors {

class TMSMQCheck : public TMonitorCheck {
  public:
    TMSMQCheck() = default;

    // One check of Connection.QueueName. Never throws: failures are reported
    // through OnLogErrorMessage as "<EVENT_MONITOR_ID> <text>". Clears Running
    // when it ends.
    void CheckMonitor() override;

    // The last-seen state, for the data module's debug output and the tests.
    bool JustCreated() const { return FJustCreated; }
    const QDateTime& ArrivedTime() const { return FArrivedTimeDateTime; }
    std::uint64_t ArrivedSequence() const { return FArrivedSequence; }

  private:
    void Report(const QString& text) const;

    // True from creation until the end of the first check.
    bool FJustCreated = true;
    // Arrival time and sequence of the head message at the last check that
    // found one; invalid (0) until then.
    QDateTime FArrivedTimeDateTime;
    std::uint64_t FArrivedSequence = 0;
};

}  // namespace tly::monitors
