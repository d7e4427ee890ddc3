#include "LoginThrottle.h"

#include "Clock.h"

#include <algorithm>
#include <vector>

namespace tly::console {
namespace {

QString UserKey(const QString& userName) {
    return QStringLiteral("u:") + userName;
}

QString AddressKey(const QString& address) {
    return QStringLiteral("a:") + address;
}

}  // namespace

TLoginThrottle::TLoginThrottle(Policy policy) : policy_(policy) {}

void TLoginThrottle::Forget(const QDateTime& now) {
    std::erase_if(records_, [&](const auto& item) {
        return item.second.lastFailure.secsTo(now) >= policy_.forgetAfter.count();
    });
    if (records_.size() <= kMaxRecords) {
        return;
    }
    // Too many addresses at once: keep the most recent half.
    std::vector<QDateTime> times;
    times.reserve(records_.size());
    for (const auto& item : records_) {
        times.push_back(item.second.lastFailure);
    }
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    const QDateTime cut = *middle;
    std::erase_if(records_, [&](const auto& item) { return item.second.lastFailure < cut; });
}

qint64 TLoginThrottle::Wait(const QString& key, const QDateTime& now) {
    const auto it = records_.find(key);
    if (it == records_.end() || !it->second.nextAttempt.isValid()) {
        return 0;
    }
    return std::max<qint64>(0, (now.msecsTo(it->second.nextAttempt) + 999) / 1000);
}

void TLoginThrottle::Fail(const QString& key, const QDateTime& now) {
    if (key.size() <= 2) {
        return;  // no user name: only the address counts
    }
    Record& record = records_[key];
    ++record.failures;
    record.lastFailure = now;
    const int counted = record.failures - policy_.freeFailures;
    if (counted <= 0) {
        record.nextAttempt = QDateTime();
        return;
    }
    qint64 delay = policy_.firstDelay.count();
    for (int i = 1; i < counted && delay < policy_.maximumDelay.count(); ++i) {
        delay *= 2;
    }
    delay = std::min<qint64>(delay, policy_.maximumDelay.count());
    record.nextAttempt = now.addSecs(delay);
}

qint64 TLoginThrottle::SecondsToWait(const QString& userName, const QString& address) {
    const QDateTime now = Now();
    const std::lock_guard lock(mutex_);
    Forget(now);
    return std::max(Wait(UserKey(userName), now), Wait(AddressKey(address), now));
}

bool TLoginThrottle::Allowed(const QString& userName, const QString& address) {
    return SecondsToWait(userName, address) == 0;
}

void TLoginThrottle::Failed(const QString& userName, const QString& address) {
    const QDateTime now = Now();
    const std::lock_guard lock(mutex_);
    Forget(now);
    Fail(UserKey(userName), now);
    Fail(AddressKey(address), now);
}

void TLoginThrottle::Succeeded(const QString& userName, const QString& address) {
    const std::lock_guard lock(mutex_);
    records_.erase(UserKey(userName));
    records_.erase(AddressKey(address));
}

}  // namespace tly::console
