// TDMParent: the repository data module of every monitor service. It owns
// the program's one connection to the repository and does everything the
// program does there apart from reading its monitor list: the registration
// of computer and program (NODES, NODE_STATUS), the heartbeat, the connection
// check with one reconnect, the remote stop flag, whether a monitor row is
// still enabled, a connection's parameter text, the queuing of an execution
// in QUEUE, a monitor's execution count, and the debug log.
//
// Lock: one recursive lock per process (DataModuleLock), held by every
// operation from its first to its last repository access, and by callers
// around a group of operations that belong together. It is never held while
// a thread sleeps, talks to a watched server or waits for a poll task.
#pragma once

#include "DataAccessOptions.h"
#include "DbConnection.h"
#include "DbQuery.h"
#include "HeldEvents.h"
#include "RepositoryRegistration.h"

#include <QDateTime>
#include <QRecursiveMutex>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tly::monitors {

class TWorkerControl;

// The folder "<program><suffix>" beside the debug log, where a monitor
// program keeps what must outlive it (its held events, its watchers'
// baselines); empty while no debug log is set.
QString ProgramStateFolder(const QString& suffix);

class TDMParent {
  public:
    TDMParent();
    virtual ~TDMParent();
    TDMParent(const TDMParent&) = delete;
    TDMParent& operator=(const TDMParent&) = delete;

    // Reads the current repository's connection values from the settings,
    // builds ConnectionString, (re)connects and registers node and program.
    // Throws the settings', the driver's or the registration's failure;
    // the connection stays closed when connecting failed.
    void PrepareConnection();
    // The log folder setting, read at every call, as stored.
    QString LogDir() const;

    // Probes the connection and writes the heartbeat. When that fails, writes
    // "First Attempt" and the failure to the debug log and reconnects: true
    // when the reconnect worked (no heartbeat then), else "Second Attempt"
    // and that failure, the connection closed, false. Never throws; the
    // reconnect does not depend on the debug log being writable.
    bool CheckConnection();
    // True when this program's remote stop flag is set: ENABLE_EXECUTION of
    // its NODE_STATUS row is 0 or NULL, or the row is missing.
    bool StopBatches();
    // Whether the monitor row is still enabled for this computer and the
    // given platform (exactly one row with that id, computer, platform and
    // ENABLE_EXECUTION 1); an empty platform matches a row without one (NULL).
    bool CheckEnabled(std::int32_t EVENT_MONITOR_ID, const QString& ApplicationPlatform);
    // The connection parameter text of the CONNECTIONS row whose OBJECT_ID is
    // the given id; empty when there is none.
    QString GetConnection(std::int32_t CONNECTION_ID);
    // Queues one execution of the object for the execution agent and returns
    // its QUEUE_ID; -1, with nothing written, when the object does not exist
    // (no OBJECTS_TREE row with an OBJECTS row and a known type, or no name).
    std::int32_t AddBatch(std::int32_t OBJECT_ID, const QString& ComputerName,
                          const QString& ApplicationPlatform, const QString& ParametersString,
                          const QDateTime& ExpectedExecutionTime);
    // NUMBER_OF_EXECUTIONS + 1 (a NULL count counts as 0).
    void UpdateExecutonCount(std::int32_t EVENT_MONITOR_ID);
    // One event of a monitor: AddBatch, then UpdateExecutonCount, the count
    // raised also when the object does not exist (-1). The identifier, the
    // queued row and the count are written in one transaction, so a failure
    // leaves neither row nor count (the identifier is used up all the same)
    // and the watcher may fire the same event again without doubling the row.
    std::int32_t QueueExecution(std::int32_t EVENT_MONITOR_ID, std::int32_t OBJECT_ID,
                                const QString& ComputerName, const QString& ApplicationPlatform,
                                const QString& ParametersString,
                                const QDateTime& ExpectedExecutionTime);
    // An event that must not be lost (a trigger already answered): queued
    // like QueueExecution; when that fails on a lost connection, reconnects
    // at once and tries again; an event that still fails, or that arrives
    // while earlier ones wait, is held on disk for ReplayHeldEvents (or,
    // the store full or unwritable, dropped and counted). Events submitted
    // while the module is busy are written together once it is free: their
    // identifiers drawn at once, rows and counts in one transaction; a group
    // that fails is written again one event at a time. A lone event is
    // written at once. A watchdog holds on disk every event whose writing
    // has not returned within the statement time-out (a repository that
    // stops answering without closing the connection never lets the driver
    // cancel): its thread is set free, and should the writing still end
    // well, the held copy goes again, or keeps the drawn identifier of a
    // commit in doubt. Never throws.
    void SubmitEvent(THeldEvent event) noexcept;
    // The process is about to end without waiting for its work: every event
    // submitted and not yet queued goes to the held folder now. Takes no
    // repository lock. Never throws.
    void HoldAllPending() noexcept;
    // Queues the held events, oldest first, until one fails (it stays, and
    // so do the ones after it) or the worker is being terminated. Takes the
    // data-module lock for one event at a time. Never throws.
    void ReplayHeldEvents() noexcept;

    // What the worker reports to the event log about the repository.
    struct TQueueStatus {
        int Held = 0;               // events waiting on disk now
        std::uint64_t Delayed = 0;  // events held so far by this process
        std::uint64_t Dropped = 0;  // events dropped so far
        QString LastError;          // the latest repository failure
        QString DropReason;         // why the latest event was dropped
    };
    TQueueStatus QueueStatus() const;
    // Where held events wait, and their bound: set before the first event
    // (tests); by default the folder "<program>_held" beside the debug log
    // and the bound of the settings' HeldEventsLimit.
    void SetHeldEvents(const QString& folder, int capacity);

    // Appends S to the debug log; throws TlyError when it cannot be written.
    void LogErrorMessage(const QString& S);

    // The program's watchers or listeners, brought in line with the
    // repository at each refresh of the worker, or all freed.
    virtual void UpdateMonitors() = 0;
    virtual void DestroyMonitors() = 0;
    // The end of the module: the program's part first (its watchers), then
    // this one's: SHUT_DOWN stamped in the program's NODE_STATUS row and the
    // connection closed. Throws the stamp's failure (the connection is closed
    // all the same). The destructor does the same when it was not called,
    // dropping failures.
    virtual void DataModuleDestroy();

    QRecursiveMutex& DataModuleLock() { return FLock; }
    DbConnection& Connection() { return adc; }

    // The worker's control: its termination request ends the module's pauses
    // at once. Set before the first refresh; may be null (plain pauses).
    void SetWorkerControl(TWorkerControl* control) { FWorkerControl = control; }

    // Statements run through the module's queries so far (measurement).
    std::uint64_t StatementCount() const { return FStatementCount.load(); }

    // The connection values of the last PrepareConnection (Password as
    // stored: never log it).
    QString Repository;
    QString DBType;
    QString Server;
    QString Database;
    QString User;
    QString Password;
    QString Access;
    QString ConnectionString;
    bool UseOracleOLEDB = true;

  protected:
    // The program's events are held on disk when they cannot be queued
    // (its data module's constructor says so); other programs fire again.
    // Starts the watchdog of the writing.
    void EnableHeldEvents();
    // Sleeps outside the lock; false when the worker is being terminated.
    bool Pause(int nominalMs);
    bool Terminating() const;
    // Executes a query of the module, counting it.
    void Run(DbQuery& query);

  private:
    struct TScriptDescr {
        QString Name;
        QVariant ObjectType;
    };

    void RegisterNode();
    void UpdateNode();
    void UpdateApplication();
    void HartBeat();
    void UpdateApplicationDisconnect();
    std::int32_t GetID(std::int32_t IDType);
    TScriptDescr GetScriptDescr(std::int32_t OBJECT_ID);
    // The values of the QUEUE row of an identifier drawn before, in the order
    // of the insert's columns; `parametersBlob` is the event's parameters as
    // CompressBlobText makes it.
    using TQueueRow = std::array<QVariant, 14>;
    TQueueRow QueueRowValues(std::int32_t QUEUE_ID, const TScriptDescr& object,
                            std::int32_t OBJECT_ID, const QString& ComputerName,
                            const QString& ApplicationPlatform, const QByteArray& parametersBlob,
                            const QDateTime& ExpectedExecutionTime, const QString& logDir);
    // The QUEUE row of an identifier drawn before.
    void InsertQueueRow(std::int32_t QUEUE_ID, const TScriptDescr& object, std::int32_t OBJECT_ID,
                        const QString& ComputerName, const QString& ApplicationPlatform,
                        const QString& ParametersString, const QDateTime& ExpectedExecutionTime,
                        const QString& logDir);
    // Several QUEUE rows: a few statements of many rows each where the
    // database takes them, else a statement a row.
    void InsertQueueRows(const std::vector<TQueueRow>& rows);
    // The insert of `count` rows in one statement, prepared once.
    OdbcStatement& QueueInsert(size_t count);
    // NUMBER_OF_EXECUTIONS + count (a NULL count counts as 0).
    void AddExecutions(std::int32_t EVENT_MONITOR_ID, int count);
    // Writes one debug-log line, dropping the log's own failure.
    void TryDebugLog(const QString& text) noexcept;

    // One try of QueueExecution. When the failure came from the commit, the
    // drawn identifier is left in `inDoubt` (it may be in QUEUE or not);
    // `beforeCommit` sees the drawn identifier before the commit.
    std::int32_t QueueOnce(const THeldEvent& event,
                           const std::function<void(std::int32_t)>& beforeCommit,
                           std::int32_t& inDoubt);
    // Whether this program's QUEUE row of that identifier and object exists.
    bool AlreadyQueued(std::int32_t QUEUE_ID, std::int32_t OBJECT_ID);
    // Queues one event: an identifier in doubt is looked up first; a failure
    // on a lost connection reconnects at once and tries once more. Throws the
    // last failure, with event.DrawnQueueId set when that commit is in doubt.
    void QueueEvent(THeldEvent& event, const std::function<void(std::int32_t)>& beforeCommit);
    // Events waiting for the module, in arrival order; `done` once written
    // (or held) by whichever thread took them. An event that waits for
    // another thread's writing has its parameters compressed and the log
    // folder read by its own thread first; what is unmade the writer makes.
    // `fate` and `heldAs` say whether it is queued, or held (and under which
    // number), whichever of the writer and the watchdog settled it first;
    // both, and event.DrawnQueueId, change under FPendingLock.
    enum class TFate { Open, Held, Queued };
    struct TPendingEvent {
        THeldEvent event;
        std::chrono::steady_clock::time_point since;
        std::optional<QByteArray> parametersBlob;
        std::optional<QString> logDir;
        bool done = false;
        std::condition_variable wake;  // told once `done`, or to take over the writing
        // Events of the same group whose threads this one's thread tells once
        // woken (set with `done`).
        std::vector<std::shared_ptr<TPendingEvent>> tellAfter;
        TFate fate = TFate::Open;
        std::uint64_t heldAs = 0;
    };
    // Shared by the thread that submitted the event, the writer and the
    // watchdog: a held event's thread may go before the writer returns.
    using TPendingList = std::vector<std::shared_ptr<TPendingEvent>>;
    // Makes what it can of the event's row without the module (no throw);
    // the log folder only for an event that may lead its group, as a group
    // takes its first event's.
    void PrepareWhileWaiting(TPendingEvent& pending, bool mayLead) const noexcept;
    // Queues several events in one transaction: one draw of their
    // identifiers, a row for each whose object exists and a count for each.
    // Throws the failure with nothing written; a failed commit leaves each
    // event's identifier in its DrawnQueueId.
    void QueueGroup(const TPendingList& events);
    // Writes events taken from the waiting ones: together when there are
    // several and none is held, else one by one.
    void WritePending(const TPendingList& pending) noexcept;
    // One event as SubmitEvent writes it on its own.
    void SubmitOne(TPendingEvent& one) noexcept;
    // The identifier drawn for an event before its commit; a held copy gets
    // it too, so that a replay looks the row up first.
    void RecordDrawn(TPendingEvent& one, std::int32_t queueId) noexcept;
    // The event is queued: a copy the watchdog held meanwhile goes.
    void Settled(TPendingEvent& one) noexcept;
    // The event could not be queued: held, unless the watchdog did that.
    void HoldPending(TPendingEvent& one, const QString& why) noexcept;
    // Holds every open event that came before `cutoff` (FPendingLock held):
    // the waiting ones leave the list, the ones being written stay with it.
    void HoldOverdue(std::chrono::steady_clock::time_point cutoff, const QString& why);
    void WatchdogLoop();
    bool ConnectionAlive() noexcept;
    // The store, opened at the first use; null when it cannot be opened
    // (FHeldStoreLock held).
    THeldEvents* HeldStore() noexcept;
    bool HeldEmpty() noexcept;
    // Appends the event to the store and counts it; its number, 0 when it
    // was dropped.
    std::uint64_t Hold(const THeldEvent& event, const QString& why) noexcept;
    void NoteFailure(const QString& text);

    QRecursiveMutex FLock;  // the data-module lock: adc and every query below
    DbConnection adc;
    DataAccessOptions FOptions;
    TRepositoryRegistration FRegistration;
    TIdGenerator FIdGenerator{adc};
    DbQuery adsCheckEnabled{adc};
    DbQuery adsCheckStatus{adc};
    DbQuery adsGetConnection{adc};
    DbQuery adsGetScriptDescr{adc};
    DbQuery adcAddExecutions{adc};
    std::map<size_t, std::unique_ptr<OdbcStatement>> FQueueInserts;
    TWorkerControl* FWorkerControl = nullptr;
    std::atomic<std::uint64_t> FStatementCount{0};
    bool FDestroyed = false;

    // Held events: the store under its own lock (the watchdog holds events
    // while the module's lock is stuck in the driver); the figures for the
    // worker.
    bool FHoldEvents = false;
    std::mutex FHeldStoreLock;  // guards FHeld, FHeldFolder and FHeldCapacity
    QString FHeldFolder;
    int FHeldCapacity = 0;  // 0: from the settings
    std::unique_ptr<THeldEvents> FHeld;
    mutable std::mutex FStatusLock;  // guards FStatus
    TQueueStatus FStatus;
    std::mutex FPendingLock;  // guards FPending, FWritingPending and the events' `done`
    TPendingList FPending;
    TPendingList FWriting;  // the events the writer has taken
    bool FWritingPending = false;
    // The watchdog of the writing, started with the held events; the
    // time-out is the statement time-out of the connection.
    std::atomic<int> FWriteTimeoutMs{kDefaultQueryTimeoutSeconds * 1000};
    std::condition_variable FWatchdogWake;
    bool FWatchdogEnd = false;  // under FPendingLock
    std::thread FWatchdog;
    // The log folder as last read, and the hive bytes it was read from: an
    // unchanged hive is not parsed again.
    mutable std::mutex FLogDirLock;  // guards the two below
    mutable std::optional<QByteArray> FLogDirHive;
    mutable QString FLogDir;
};

}  // namespace tly::monitors
