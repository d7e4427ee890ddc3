// Slows down password guessing: after a few failed logins for one user name,
// or from one address, further attempts for that name or from that address
// are refused unchecked until a delay has passed; the delay doubles with
// every further failure up to a limit. A successful login clears both the
// user name's and the address's record. Records of failures older than the
// forget time are dropped. Safe to use from several threads.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <mutex>
#include <unordered_map>

namespace tly::console {

class TLoginThrottle {
  public:
    struct Policy {
        int freeFailures = 3;                // failures without delay
        std::chrono::seconds firstDelay{1};  // after the first counted one
        std::chrono::seconds maximumDelay{60};
        std::chrono::seconds forgetAfter{15 * 60};  // since the last failure
    };

    TLoginThrottle() : TLoginThrottle(Policy{}) {}
    explicit TLoginThrottle(Policy policy);

    // False while the user name or the address must wait.
    bool Allowed(const QString& userName, const QString& address);
    void Failed(const QString& userName, const QString& address);
    void Succeeded(const QString& userName, const QString& address);

    // Seconds until the pair may try again (0 when it may now).
    qint64 SecondsToWait(const QString& userName, const QString& address);

  private:
    struct Record {
        int failures = 0;
        QDateTime lastFailure;
        QDateTime nextAttempt;
    };
    static constexpr size_t kMaxRecords = 10000;

    void Fail(const QString& key, const QDateTime& now);
    qint64 Wait(const QString& key, const QDateTime& now);
    void Forget(const QDateTime& now);

    Policy policy_;
    std::mutex mutex_;  // guards records_
    std::unordered_map<QString, Record> records_;
};

}  // namespace tly::console
