/*
 * Callers queue a pointer to a job on their own stack and block on its future until a worker has
 * dealt with it, so nothing is copied. Workers take jobs in the order they were queued and turn
 * exceptions into text, which the caller's thread throws again as TlyError. The mutex covers the
 * queue and the stop flag but not the running work, so jobs run side by side.
 */
#include "KeyDerivationPool.h"

#include "TlyError.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace tly::console {

// Eight processors give 4 threads; one, or a count of 0 when it is unknown, gives 0 and is raised
// to 1.
TKeyDerivationPool::TKeyDerivationPool()
    : TKeyDerivationPool(std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2)),
                         10) {}

TKeyDerivationPool::TKeyDerivationPool(int threads, int niceness) {
    for (int i = 0; i < std::max(1, threads); ++i) {
        threads_.emplace_back([this, niceness] { Work(niceness); });
    }
}

TKeyDerivationPool::~TKeyDerivationPool() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker about to sleep cannot miss it.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    // Jobs still queued end with an error for their callers.
    for (Job* job : jobs_) {
        job->error.set_value(QStringLiteral("The key derivation was stopped"));
    }
}

void TKeyDerivationPool::Work(int niceness) {
    // Only this thread: on Linux the thread id names one thread here.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), niceness);
    while (true) {
        Job* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping wins over queued work, which the destructor answers after the joins.
            if (stopping_) {
                return;
            }
            job = jobs_.front();
            jobs_.pop_front();
        }
        QString error;
        try {
            (*job->work)();
        } catch (const TlyError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            error = QStringLiteral("The key derivation failed");
        }
        ++jobsRun_;
        // Must stay the last use of job: the caller may now return from Run, ending its lifetime.
        job->error.set_value(error);
    }
}

void TKeyDerivationPool::Run(const std::function<void()>& work) {
    Job job{&work, {}};
    std::future<QString> done = job.error.get_future();
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            throw TlyError(QStringLiteral("The key derivation was stopped"));
        }
        jobs_.push_back(&job);
    }
    wake_.notify_one();
    const QString error = done.get();
    if (!error.isEmpty()) {
        throw TlyError(error);
    }
}

}  // namespace tly::console
