// The rhythm of the monitor services. The times are the defaults; the
// setting TESSALY_TIMING_SCALE (a factor of 0 or more, such as 0.05, read
// once per process) scales every one of them, so that tests run the same
// code faster. This is the only place that reads it.
#pragma once

#include <chrono>

namespace tly::monitors {

// The worker's pass, and the refresh that comes every tenth pass.
inline constexpr int kPassMs = 500;
inline constexpr int kPassesPerRefresh = 10;
// After a refresh, and between two connection attempts.
inline constexpr int kRefreshPauseMs = 800;
inline constexpr int kConnectRetryMs = 800;
// A failure that repeats unchanged is written to the event log again, as a
// reminder, after this long; so is an outage of the repository that goes on.
inline constexpr int kReportReminderMs = 300000;
// The gap between two paced polls (a new watcher's first poll, a poll
// scheduled by a refresh), shortened for long monitor lists.
inline constexpr int kWatcherPauseMs = 600;

// The factor of TESSALY_TIMING_SCALE; 1 when unset or not a number >= 0.
double TimingScale();
// A nominal time in milliseconds, scaled.
std::chrono::milliseconds ScaledTime(int nominalMs);

}  // namespace tly::monitors
