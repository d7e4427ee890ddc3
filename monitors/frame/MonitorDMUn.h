// The watcher management that the FTP, IMAP4, POP3 and message-queue
// programs share: one watcher per enabled monitor row of the program's type
// for this computer, brought in line with the repository at each refresh of
// the worker, each polled as a task on the poll pool, each event queued as an
// execution.
//
// Threads: only the worker thread creates, refreshes, counts, polls and frees
// watchers and touches the list; it takes the data-module lock for each
// repository access and never while it pauses or waits for a poll. A poll
// task touches only its own watcher and, when it fires, the data module under
// the lock. A watcher's Running flag is set by the worker when it schedules
// the poll and cleared when the poll task has ended; while it is set the
// worker neither refreshes, polls nor frees the watcher. The poll task holds the
// watcher (shared ownership) until its check has ended, so a watcher taken
// out of the list while it runs is freed by its task.
//
// The polls are spread out: a new watcher's first poll, and (in the programs
// that pause there) a poll scheduled by a refresh, wait for their turn in a
// queue that a pacer thread releases one by one, kWatcherPauseMs apart, or
// closer when the monitor list is so long that one poll interval would not
// hold them all; the worker itself never waits for them. A queued poll counts
// as scheduled: its watcher is busy until the poll has ended.
//
// The seam to each program's watcher is TWatcherKind: it creates one watcher
// and builds the parameter text of the execution that the watcher's event
// queues.
#pragma once

#include "DMParentUn.h"
#include "MonitorCheck.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tly::monitors {

struct TWatcherKind {
    // A new watcher of the program's kind (Running false).
    std::function<std::unique_ptr<TMonitorCheck>()> NewWatcher;
    // The parameter text of the execution that an event of `sender` queues;
    // called on the poll task's thread while the event is raised.
    std::function<QString(const TMonitorCheck& sender)> ParametersString;
};

// "<Monitor ID>=" and the monitor's id: the parameter text of the IMAP4,
// POP3 and message-queue programs.
QString MonitorIdParameters(const TMonitorCheck& sender);

// How a program's management differs.
struct TMonitorDMTraits {
    std::int32_t MonitorType = 0;       // EVENT_MONITOR_TYPE of its rows
    int FirstCount = 0;                 // visit counter of a new watcher
    int CountStep = 1;                  // added at each visit of an idle watcher
    bool PauseAfterRefreshPoll = true;  // a poll scheduled by a refresh is paced too
};

// The visit count at which an idle watcher is polled (the counter then
// starts again from 0).
inline constexpr int kVisitsPerPoll = 10;

class TMonitorDM : public TDMParent {
  public:
    TMonitorDM(const TMonitorDMTraits& traits, TWatcherKind kind);
    ~TMonitorDM() override;

    // Removal of the watchers whose rows are no longer enabled (idle ones
    // only), then one pass over the monitor list: a new row gets a watcher
    // and a first poll, a known idle watcher is refreshed from its row and
    // counted, and polled when its own counter comes to kVisitsPerPoll. A row
    // whose parameters do not parse is written to the debug log and skipped;
    // the other rows go on. A repository failure ends the refresh (thrown).
    void UpdateMonitors() override;
    // Takes every watcher out of the list; idle ones are freed at once,
    // running ones when their check has ended, which this waits for (without
    // the lock). The running checks are aborted first: they end within about
    // a second, fire nothing and report nothing.
    void DestroyMonitors() override;
    // Frees the watchers (waiting for running checks), then TDMParent's part.
    void DataModuleDestroy() override;

    const TMonitorDMTraits& Traits() const { return FTraits; }
    // "select * from EVENT_MONITORS where EVENT_MONITOR_TYPE=<type> and
    // ENABLE_EXECUTION=1 AND COMPUTER_TO_MONITOR = :COMPUTER_TO_MONITOR order
    // by EVENT_MONITOR_ID", the computer name bound.
    const QString& MonitorListSQL() const { return FMonitorListSQL; }

    // Worker thread (and tests on it): the monitor ids of the watchers in
    // list order, and one watcher by id (null when none).
    std::vector<std::int32_t> MonitorIds() const;
    std::shared_ptr<TMonitorCheck> FindMonitor(std::int32_t EVENT_MONITOR_ID) const;
    // Whether the watcher's poll is queued or running (until its task ends).
    bool IsPolling(std::int32_t EVENT_MONITOR_ID) const;
    // Waits until no poll of this module runs.
    void WaitForPolls();

  protected:
    // The values of one monitor row that the management reads.
    struct TMonitorRow {
        std::int32_t EVENT_MONITOR_ID = 0;
        std::int32_t OBJECT_ID = 0;
        std::int32_t CONNECTION_ID = 0;
        QString COMPUTER_TO_EXECUTE_ON;
        QString APPLICATION_PLATFORM;
        QDateTime EXPECTED_EXECUTION_TIME;
        QVariant EVENT_MONITOR_PARAMETERS;  // as read (compressed blob text)
        // EVENT_MONITOR_PARAMETERS as text; throws TlyError when damaged.
        QString MonitorParametersText() const;
    };

    // A program's own settings from the row, after the connection text was
    // parsed into `connection`. False: the row gives no watcher now (a new
    // row gets none; a known watcher keeps its settings and is not counted);
    // a throw (TlyError) is logged and the row skipped the same way.
    virtual bool ApplyRowParameters(const TMonitorRow& row, TReaderConnection& connection);

  private:
    struct TWatcher {
        std::shared_ptr<TMonitorCheck> Check;
        int Count = 0;  // the watcher's own visit counter
        // Set when a poll is scheduled, cleared when its task has ended. The
        // watchers clear Running themselves at the end of their check, so
        // Running alone would let the worker schedule, refresh or free a
        // watcher while the task that ran it is still finishing.
        std::shared_ptr<std::atomic<bool>> Polling = std::make_shared<std::atomic<bool>>(false);
    };

    // A poll waiting in the pacer's queue.
    struct TPacedPoll {
        std::shared_ptr<TMonitorCheck> Check;
        std::shared_ptr<std::atomic<bool>> Polling;
        std::chrono::steady_clock::time_point Due;
    };

    std::vector<TMonitorRow> ReadMonitorList();
    // The watcher's connection record from its row; none when the row's
    // parameters give no watcher now.
    std::optional<TReaderConnection> WatcherConnection(const TMonitorRow& row);
    void CreateMonitor(const TMonitorRow& row, std::chrono::microseconds spacing);
    void MonitorFired(TMonitorCheck& sender);
    // Marks the watcher busy and starts its poll: at once when `spacing` is
    // zero, else through the pacer, `spacing` after the poll queued before.
    void SchedulePoll(const TWatcher& watcher, std::chrono::microseconds spacing);
    // Runs the check on the poll pool.
    void StartPoll(std::shared_ptr<TMonitorCheck> check,
                   std::shared_ptr<std::atomic<bool>> polling);
    void PollEnded();
    // The pacer thread: starts each queued poll when it is due.
    void PacePolls();
    // Ends the queued polls that have not started (their watchers go idle).
    void DropQueuedPolls();
    // The gap between two paced polls for a monitor list of `rows` rows.
    std::chrono::microseconds PollSpacing(size_t rows) const;
    // Sets the abort flag of every watcher in the list.
    void AbortChecks();

    const TMonitorDMTraits FTraits;
    const TWatcherKind FKind;
    const QString FMonitorListSQL;
    std::vector<TWatcher> FMonitors;  // the worker thread's only

    std::mutex FPollsLock;  // guards FPollsRunning
    std::condition_variable FPollsChanged;
    int FPollsRunning = 0;  // scheduled polls, queued ones included

    std::mutex FPacerLock;  // guards FPaced, FLastDue and FPacerStop
    std::condition_variable FPacerChanged;
    std::deque<TPacedPoll> FPaced;
    std::chrono::steady_clock::time_point FLastDue;
    bool FPacerStop = false;
    std::thread FPacer;  // started with the first paced poll
};

}  // namespace tly::monitors
