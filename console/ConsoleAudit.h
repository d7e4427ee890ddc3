// The console's audit trail in the event log: refused logins, changes of
// password, agent start, stop and start-type changes made through the
// console, and the console's own start and stop. A record names who (the
// user name as sent), from which address, and what; never a password.
//
// Under a flood the trail is rate-limited: at most `limit` records per
// window; the records left out are counted and told in one record when the
// next window opens (or when the console stops). Start and stop records are
// never left out. Safe to use from several threads.
#pragma once

#include "EventLog.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <mutex>

namespace tly::console {

class TConsoleAudit {
  public:
    static constexpr int kDefaultLimit = 30;
    static constexpr std::chrono::seconds kDefaultWindow{60};

    explicit TConsoleAudit(QString source, int limit = kDefaultLimit,
                           std::chrono::seconds window = kDefaultWindow);

    // A record of a user's action, rate-limited. `userName` and `address`
    // are written as "user \"<name>\" from <address>" with control
    // characters escaped and the name cut at 64 characters.
    void Write(EventType type, const QString& userName, const QString& address,
               const QString& what);
    // A record that is never left out (start and stop).
    void WriteAlways(EventType type, const QString& text);

    // The part of a record that names the user and the address.
    static QString Who(const QString& userName, const QString& address);

  private:
    // Writes the count of records left out in the closed window, if any.
    void FlushLeftOut();

    EventLog log_;
    int limit_;
    std::chrono::seconds window_;
    std::mutex mutex_;  // guards the window's fields
    QDateTime windowStart_;
    int written_ = 0;
    int leftOut_ = 0;
};

}  // namespace tly::console
