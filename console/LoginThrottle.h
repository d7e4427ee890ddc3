// Slows down password guessing. Failures are counted per address and per
// pair of user name and address: after a few failures, further attempts from
// that address, or for that name from that address, are refused unchecked
// until a delay has passed; the delay doubles with every further failure up
// to a limit. A name alone is never throttled, so that failures from one
// address cannot lock the same name out everywhere else.
//
// A check reserves its attempt before the password is derived (Reserve
// counts it as a failure at once) and only one check per address and per
// pair is in flight: a parallel attempt waits until the one before it has
// ended, then sees its count. A successful login undoes the count by
// clearing the pair's and the address's records. Records are forgotten a
// while after their last failure.
//
// Addresses and pairs are held in two tables, each bounded on its own. When
// the address table is full the address whose last failure is oldest makes
// room; the pair table holds only names that can log in and never drops a
// record to make room (a new pair is then counted by its address alone).
// Every operation costs a hash look-up plus the removal of expired records
// from the front of a list ordered by time. Safe to use from several threads.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tly::console {

class TLoginThrottle {
  public:
    struct Policy {
        int freeFailures = 3;                // failures without delay
        std::chrono::seconds firstDelay{1};  // after the first counted one
        std::chrono::seconds maximumDelay{60};
        std::chrono::seconds forgetAfter{15 * 60};  // since the last failure
        size_t maxAddresses = 10000;
        size_t maxPairs = 10000;
    };

    TLoginThrottle() : TLoginThrottle(Policy{}) {}
    explicit TLoginThrottle(Policy policy);

    // One reserved check, in flight until it ends (its destruction).
    class Attempt {
      public:
        Attempt(Attempt&& other) noexcept;
        Attempt& operator=(Attempt&&) = delete;
        Attempt(const Attempt&) = delete;
        ~Attempt();
        // The password matched: the pair's and the address's records are
        // cleared.
        void Succeeded();

      private:
        friend class TLoginThrottle;
        Attempt(TLoginThrottle* owner, QString userName, QString address)
            : owner_(owner), userName_(std::move(userName)), address_(std::move(address)) {}
        TLoginThrottle* owner_;
        QString userName_;
        QString address_;
    };

    // Reserves one password check for the name (empty: a name that cannot
    // log in, counted by its address alone) from the address, after the
    // check in flight for the same address or pair has ended. Nothing, and
    // nothing counted, while the address or the pair must wait; else the
    // attempt is counted as a failure now.
    std::optional<Attempt> Reserve(const QString& userName, const QString& address);

    // Seconds until the pair may try again (0 when it may now).
    qint64 SecondsToWait(const QString& userName, const QString& address);

    size_t AddressRecords();
    size_t PairRecords();

  private:
    struct Record {
        int failures = 0;
        QDateTime lastFailure;
        QDateTime nextAttempt;
        std::list<QString>::iterator position;  // in the table's order
    };
    // Records of one kind, with their keys ordered by last failure (oldest
    // first), so that expiry and eviction take them from the front.
    struct Table {
        size_t limit = 0;
        bool evictWhenFull = true;
        std::unordered_map<QString, Record> records;
        std::list<QString> order;

        void Forget(const QDateTime& now, qint64 forgetSeconds);
        qint64 Wait(const QString& key, const QDateTime& now) const;
        // The key's record after one more failure; false when the table is
        // full and may not evict.
        Record* Touch(const QString& key, const QDateTime& now);
        void Erase(const QString& key);
    };

    static QString PairKey(const QString& userName, const QString& address);
    void Count(Record& record, const QDateTime& now) const;
    void ForgetOld(const QDateTime& now);
    void End(const QString& userName, const QString& address, bool succeeded);

    Policy policy_;
    std::mutex mutex_;  // guards addresses_, pairs_ and inFlight_
    std::condition_variable ended_;  // a check in flight has ended
    Table addresses_;
    Table pairs_;
    std::unordered_set<QString> inFlight_;  // address and pair keys
};

}  // namespace tly::console
