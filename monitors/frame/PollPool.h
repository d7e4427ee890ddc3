// The thread pool on which the watchers' polls run: one per process, large
// enough that a scheduled poll starts at once even while other polls wait on
// slow servers (each poll is bounded by its connection's time-out).
#pragma once

#include <QThreadPool>

namespace tly::monitors {

inline constexpr int kPollThreads = 64;

QThreadPool& PollPool();

}  // namespace tly::monitors
