/*
 * Counts password attempts in two tables, one keyed by address and one by address and name, and
 * works out how long each key must wait. Reserve waits until its keys have left inFlight_, drops
 * expired records, tests both delays and only then counts, handing out an Attempt that calls End
 * when it succeeds or is destroyed. End frees the keys and wakes the waiters, so an Attempt must
 * not outlive its throttle. The Table methods, Count and ForgetOld take no lock themselves:
 * callers hold mutex_.
 */
#include "LoginThrottle.h"

#include "Clock.h"

#include <algorithm>

namespace tly::console {

TLoginThrottle::TLoginThrottle(Policy policy) : policy_(policy) {
    addresses_.limit = policy_.maxAddresses;
    addresses_.evictWhenFull = true;
    pairs_.limit = policy_.maxPairs;
    pairs_.evictWhenFull = false;
}

QString TLoginThrottle::PairKey(const QString& userName, const QString& address) {
    // The address holds no line break, so the pair cannot be confused.
    return address + QLatin1Char('\n') + userName;
}

void TLoginThrottle::Table::Forget(const QDateTime& now, qint64 forgetSeconds) {
    // The list runs from oldest to newest failure, so the first record still young enough ends the
    // loop. With 900 seconds, an age of 899 stays and 900 goes.
    while (!order.empty()) {
        const auto it = records.find(order.front());
        if (it != records.end() && it->second.lastFailure.secsTo(now) < forgetSeconds) {
            return;
        }
        if (it != records.end()) {
            records.erase(it);
        }
        order.pop_front();
    }
}

qint64 TLoginThrottle::Table::Wait(const QString& key, const QDateTime& now) const {
    const auto it = records.find(key);
    if (it == records.end() || !it->second.nextAttempt.isValid()) {
        return 0;
    }
    // Rounded up: with 1 ms left the answer is 1 second, not 0, so a caller testing for more than
    // 0 still waits. A time already past gives 0.
    return std::max<qint64>(0, (now.msecsTo(it->second.nextAttempt) + 999) / 1000);
}

TLoginThrottle::Record* TLoginThrottle::Table::Touch(const QString& key, const QDateTime& now) {
    auto it = records.find(key);
    if (it == records.end()) {
        if (records.size() >= limit) {
            // The test for an empty list covers a limit of 0, where there is nothing to evict.
            if (!evictWhenFull || order.empty()) {
                return nullptr;
            }
            records.erase(order.front());
            order.pop_front();
        }
        it = records.emplace(key, Record{}).first;
        order.push_back(key);
        it->second.position = std::prev(order.end());
    } else {
        // Splicing moves the node without invalidating position, and keeps the list sorted by last
        // failure, as Forget needs.
        order.splice(order.end(), order, it->second.position);
    }
    it->second.lastFailure = now;
    return &it->second;
}

void TLoginThrottle::Table::Erase(const QString& key) {
    const auto it = records.find(key);
    if (it != records.end()) {
        // The list node goes first, because its position is read from the record.
        order.erase(it->second.position);
        records.erase(it);
    }
}

void TLoginThrottle::Count(Record& record, const QDateTime& now) const {
    ++record.failures;
    const int counted = record.failures - policy_.freeFailures;
    if (counted <= 0) {
        record.nextAttempt = QDateTime();
        return;
    }
    qint64 delay = policy_.firstDelay.count();
    // With the default policy the 4th failure waits 1 second, the 5th 2, the 6th 4; the 10th
    // reaches 64 and is cut to 60. Stopping at the maximum also keeps a long run of failures from
    // overflowing the delay.
    for (int i = 1; i < counted && delay < policy_.maximumDelay.count(); ++i) {
        delay *= 2;
    }
    delay = std::min<qint64>(delay, policy_.maximumDelay.count());
    record.nextAttempt = now.addSecs(delay);
}

void TLoginThrottle::ForgetOld(const QDateTime& now) {
    addresses_.Forget(now, policy_.forgetAfter.count());
    pairs_.Forget(now, policy_.forgetAfter.count());
}

qint64 TLoginThrottle::SecondsToWait(const QString& userName, const QString& address) {
    const QDateTime now = Now();
    const std::lock_guard lock(mutex_);
    ForgetOld(now);
    qint64 wait = addresses_.Wait(address, now);
    if (!userName.isEmpty()) {
        wait = std::max(wait, pairs_.Wait(PairKey(userName, address), now));
    }
    return wait;
}

std::optional<TLoginThrottle::Attempt> TLoginThrottle::Reserve(const QString& userName,
                                                              const QString& address) {
    const QString pair = userName.isEmpty() ? QString() : PairKey(userName, address);
    std::unique_lock lock(mutex_);
    // A check of the same address or pair in flight ends first (a check
    // runs one key derivation); refused if it does not end in time.
    const bool free = ended_.wait_for(lock, std::chrono::seconds(60), [&] {
        return !inFlight_.contains(address) && (pair.isEmpty() || !inFlight_.contains(pair));
    });
    if (!free) {
        return std::nullopt;
    }
    // Read after the wait, which may have lasted up to a minute.
    const QDateTime now = Now();
    ForgetOld(now);
    // Nothing has been counted yet, so a refused attempt does not lengthen the delay.
    if (addresses_.Wait(address, now) > 0 || (!pair.isEmpty() && pairs_.Wait(pair, now) > 0)) {
        return std::nullopt;
    }
    if (Record* record = addresses_.Touch(address, now)) {
        Count(*record, now);
    }
    inFlight_.insert(address);
    if (!pair.isEmpty()) {
        if (Record* record = pairs_.Touch(pair, now)) {
            Count(*record, now);
        }
        inFlight_.insert(pair);
    }
    return Attempt(this, userName, address);
}

void TLoginThrottle::End(const QString& userName, const QString& address, bool succeeded) {
    {
        const std::lock_guard lock(mutex_);
        inFlight_.erase(address);
        if (succeeded) {
            addresses_.Erase(address);
        }
        if (!userName.isEmpty()) {
            const QString pair = PairKey(userName, address);
            inFlight_.erase(pair);
            if (succeeded) {
                pairs_.Erase(pair);
            }
        }
    }
    // Waiters watch different keys, so all are woken; a single one might find its own key still in
    // flight.
    ended_.notify_all();
}

TLoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : owner_(other.owner_),
      userName_(std::move(other.userName_)),
      address_(std::move(other.address_)) {
    // Leaves the moved-from object without an owner, so that only one of the two calls End.
    other.owner_ = nullptr;
}

TLoginThrottle::Attempt::~Attempt() {
    if (owner_) {
        // The failure was counted by Reserve, so ending without success only frees the keys.
        owner_->End(userName_, address_, false);
    }
}

void TLoginThrottle::Attempt::Succeeded() {
    if (owner_) {
        owner_->End(userName_, address_, true);
        // Keeps the destructor from calling End again, which could free keys that another attempt
        // has reserved since.
        owner_ = nullptr;
    }
}

size_t TLoginThrottle::AddressRecords() {
    const std::lock_guard lock(mutex_);
    return addresses_.records.size();
}

size_t TLoginThrottle::PairRecords() {
    const std::lock_guard lock(mutex_);
    return pairs_.records.size();
}

}  // namespace tly::console
