// Keeps a retry loop from flooding the event log: of a run of failures it
// lets through the first, each one whose message differs from the last, and
// a reminder once the same message has repeated for a while. A success ends
// the run.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace tly::monitors {

class TReportLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TReportLimiter(std::chrono::milliseconds reminder) : FReminder(reminder) {}

    // The text to write for this failure, or nullopt when it repeats the
    // last one reported less than the reminder interval ago. A reminder
    // says how many times the message came since it was last written.
    std::optional<QString> Filter(const QString& message, Clock::time_point now);
    // The run of failures is over: the next one is reported at once.
    void Reset();

  private:
    std::chrono::milliseconds FReminder;
    std::optional<QString> FLast;  // the message last written
    Clock::time_point FLastWritten;
    int FRepeats = 0;  // left out since
};

}  // namespace tly::monitors
