// The requests that the service object makes of its worker thread
// (terminate, pause, resume), and the waits of the worker and of its data
// module, which a termination request ends at once: a service stop never
// waits out a sleep or a pause.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tly::monitors {

class TWorkerControl {
  public:
    void Terminate();
    bool Terminated() const;
    void Pause();
    void Resume();

    // Sleeps for a nominal time (scaled, MonitorTiming.h); false when
    // termination was requested before or during the sleep.
    bool Sleep(int nominalMs);
    // Waits while paused; false when termination was requested.
    bool WaitWhilePaused();

  private:
    mutable std::mutex stateLock_;  // guards terminated_ and paused_
    std::condition_variable changed_;
    bool terminated_ = false;
    bool paused_ = false;
};

}  // namespace tly::monitors
