// The POP3 watcher: logs in once per poll, reads the maildrop's message count
// (STAT) and fires once when it is larger than at the last successful poll
// (the first poll compares with 0). Messages are only counted. The session
// is ended (QUIT) at the end of every poll, so the maildrop is not left
// locked for the package that will read it.
//
// TLS by the connection's TLS value: 0 (and any value not listed) none; 1
// STLS when the server offers it, else plain text; 2 implicit TLS; 3 STLS
// required (never falls back to plain text). The server's certificate and
// host name are verified (SSLCACert, when set, is the trust anchor).
#pragma once

#include "MonitorCheck.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tly::monitors {

class TPOP3Check : public TMonitorCheck {
  public:
    // One poll. Failures go to OnLogErrorMessage as the monitor id, a blank
    // and the text. When the event handler throws, the count is not moved on
    // and the next poll fires again.
    void CheckMonitor() override;

    // The message count of the last successful poll.
    std::int32_t EmailsCount() const { return FEmailsCount; }

  private:
    std::int32_t FEmailsCount = 0;
};

// The message count of a STAT reply ("+OK <count> <size>") among the server's
// reply lines: the last such line; empty when there is none.
std::optional<std::int32_t> POP3StatCount(const QStringList& replyLines);

}  // namespace tly::monitors
