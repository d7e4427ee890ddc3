// The IMAP4 watcher: selects one mailbox per poll and fires once when it
// holds more messages than at the last successful poll (the first poll
// compares with 0). Messages are only counted.
//
// TLS by the connection's TLS value: 0 (and any value not listed) none; 1
// STARTTLS when the server offers it, else plain text; 2 implicit TLS; 3
// STARTTLS required (never falls back to plain text). The server's
// certificate and host name are verified (SSLCACert, when set, is the trust
// anchor).
#pragma once

#include "MonitorCheck.h"

#include <QString>

#include <cstdint>

namespace tly::monitors {

class TIMAP4Check : public TMonitorCheck {
  public:
    // One poll. Failures go to OnLogErrorMessage as the monitor id, a blank
    // and the text; a mailbox that cannot be selected as
    // "Could not select mailbox:" and its name. When the event handler throws,
    // the count is not moved on and the next poll fires again.
    void CheckMonitor() override;

    // The message count of the last successful poll.
    std::int32_t EmailsCount() const { return FEmailsCount; }

  private:
    std::int32_t FEmailsCount = 0;
};

}  // namespace tly::monitors
