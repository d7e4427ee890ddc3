// The threads that derive password keys: a few of their own, at a lower
// scheduling priority than the connection threads, so that a burst of logins
// (each a deliberately slow derivation) leaves the processor to the console's
// other requests. A caller hands its job over and waits for it.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tly::console {

class TKeyDerivationPool {
  public:
    // Half the processors (at least one), niceness 10.
    TKeyDerivationPool();
    TKeyDerivationPool(int threads, int niceness);
    ~TKeyDerivationPool();
    TKeyDerivationPool(const TKeyDerivationPool&) = delete;
    TKeyDerivationPool& operator=(const TKeyDerivationPool&) = delete;

    // Runs the job on a pool thread and waits until it has run. An exception
    // of the job is caught there and raised here as TlyError with its text.
    void Run(const std::function<void()>& job);

    int Threads() const { return static_cast<int>(threads_.size()); }
    // How many jobs have run to their end since the pool was made.
    qint64 JobsRun() const { return jobsRun_; }

  private:
    struct Job {
        const std::function<void()>* work;
        std::promise<QString> error;  // empty text: done
    };
    void Work(int niceness);

    std::mutex mutex_;  // guards jobs_ and stopping_
    std::condition_variable wake_;
    std::deque<Job*> jobs_;
    bool stopping_ = false;
    std::atomic<qint64> jobsRun_{0};
    std::vector<std::thread> threads_;
};

}  // namespace tly::console
