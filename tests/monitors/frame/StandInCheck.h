// A watcher of the common shape for the management tests, standing in for
// the real watchers: it counts its polls, can hold a poll until the test
// releases it, fires once when asked, and records when it is freed. All
// stand-ins of one test share one record.
#pragma once

#include "MonitorCheck.h"
#include "MonitorDMUn.h"
#include "TlyError.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace tly::monitors::test {

class StandInRecord {
  public:
    int Polls(int id) const {
        std::lock_guard lock(lock_);
        const auto it = polls_.find(id);
        return it == polls_.end() ? 0 : it->second;
    }
    int Freed(int id) const {
        std::lock_guard lock(lock_);
        const auto it = freed_.find(id);
        return it == freed_.end() ? 0 : it->second;
    }
    int Dropped(int id) const {
        std::lock_guard lock(lock_);
        const auto it = dropped_.find(id);
        return it == dropped_.end() ? 0 : it->second;
    }
    int Fired(int id) const {
        std::lock_guard lock(lock_);
        const auto it = fired_.find(id);
        return it == fired_.end() ? 0 : it->second;
    }
    QStringList Errors() const {
        std::lock_guard lock(lock_);
        return errors_;
    }
    // The next polls of the monitor wait until Release.
    void Hold(int id) {
        std::lock_guard lock(lock_);
        held_.insert(id);
    }
    // As Hold, but a held poll also ends when its watcher is aborted (as a
    // real check waiting on a silent server does).
    void HoldUntilAborted(int id) {
        std::lock_guard lock(lock_);
        held_.insert(id);
        abortable_.insert(id);
    }
    void Release(int id) {
        {
            std::lock_guard lock(lock_);
            held_.erase(id);
        }
        changed_.notify_all();
    }
    // The monitor's polls clear Running themselves before they wait (as the
    // real watchers do at the end of their check).
    void ClearRunningFirst(int id) {
        std::lock_guard lock(lock_);
        clearRunning_.insert(id);
    }
    // The next poll of the monitor raises its event once.
    void FireOnNextPoll(int id) {
        std::lock_guard lock(lock_);
        fireNext_.insert(id);
    }
    // Waits (at most a minute, as a guard against a hang) until the
    // condition on the record holds; false when it never did.
    template <typename Condition>
    bool WaitUntil(Condition condition) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::minutes(1),
                                 [&] { return condition(*this, lock); });
    }
    bool WaitForPolls(int id, int count) {
        return WaitUntil([&](const StandInRecord&, std::unique_lock<std::mutex>&) {
            const auto it = polls_.find(id);
            return it != polls_.end() && it->second >= count;
        });
    }
    bool WaitForFreed(int id) {
        return WaitUntil([&](const StandInRecord&, std::unique_lock<std::mutex>&) {
            return freed_.count(id) != 0;
        });
    }

  private:
    friend class StandInCheck;
    mutable std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    std::map<int, int> polls_;
    std::map<int, int> freed_;
    std::map<int, int> fired_;
    std::map<int, int> dropped_;
    std::set<int> held_;
    std::set<int> abortable_;
    std::set<int> fireNext_;
    std::set<int> clearRunning_;
    QStringList errors_;
};

class StandInCheck : public TMonitorCheck {
  public:
    explicit StandInCheck(std::shared_ptr<StandInRecord> record) : record_(std::move(record)) {}
    ~StandInCheck() override {
        {
            std::lock_guard lock(record_->lock_);
            ++record_->freed_[EVENT_MONITOR_ID];
        }
        record_->changed_.notify_all();
    }

    void Dropped() override {
        std::lock_guard lock(record_->lock_);
        ++record_->dropped_[EVENT_MONITOR_ID];
    }

    void CheckMonitor() override {
        bool fire = false;
        {
            std::unique_lock lock(record_->lock_);
            ++record_->polls_[EVENT_MONITOR_ID];
            if (record_->clearRunning_.count(EVENT_MONITOR_ID) != 0) {
                Running = false;
            }
            record_->changed_.notify_all();
            // The abort flag is set without a notification: looked at in
            // short slices.
            const bool abortable = record_->abortable_.count(EVENT_MONITOR_ID) != 0;
            while (!record_->changed_.wait_for(lock, std::chrono::milliseconds(10), [&] {
                return record_->held_.count(EVENT_MONITOR_ID) == 0 || (abortable && Aborted);
            })) {
            }
            fire = record_->fireNext_.erase(EVENT_MONITOR_ID) != 0;
        }
        if (fire) {
            try {
                Fire();
                std::lock_guard lock(record_->lock_);
                ++record_->fired_[EVENT_MONITOR_ID];
            } catch (const TlyError& error) {
                std::lock_guard lock(record_->lock_);
                record_->errors_.append(error.message());
            }
            record_->changed_.notify_all();
        }
    }

  private:
    std::shared_ptr<StandInRecord> record_;
};

inline TWatcherKind StandInKind(std::shared_ptr<StandInRecord> record) {
    return {[record] { return std::make_unique<StandInCheck>(record); }, MonitorIdParameters};
}

}  // namespace tly::monitors::test
