#include "DMParentUn.h"

#include "BlobText.h"
#include "Clock.h"
#include "DataSetHelpers.h"
#include "DbField.h"
#include "DebugLoggingUn.h"
#include "MonitorTiming.h"
#include "OracleClient.h"
#include "PlatformTexts.h"
#include "RepositoryConnectionString.h"
#include "SettingsReaders.h"
#include "SettingsStore.h"
#include "TlyError.h"
#include "VersionInfo.h"
#include "WorkerControl.h"
#include "tlytools.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <tuple>
#include <map>
#include <thread>

namespace tly::monitors {
namespace {

using Guard = QMutexLocker<QRecursiveMutex>;

// The identifier generator's type of QUEUE rows.
constexpr std::int32_t kQueueIdType = 2;

// The bound on held events, under the settings root (a DWORD above 0).
const QString kHeldEventsLimitPath = QStringLiteral("\\Monitors\\HeldEventsLimit");

// Who this program is in NODE_STATUS.
TApplicationRegistration ThisProgram() {
    return {ComputerName(),
            ApplicationName().toUpper(),
            kApplicationPlatform,
            GetFileVersionValue(ProgramPath(), QStringLiteral("FileVersion")),
            GetFileVersionValue(ProgramPath(), QStringLiteral("FileDescription")),
            OSUserName()};
}

DbParams NodeStatusKey(const TApplicationRegistration& application) {
    return {{QStringLiteral("NODE_NAME"), application.nodeName},
            {QStringLiteral("APPLICATION_NAME"), application.applicationName},
            {QStringLiteral("APPLICATION_PLATFORM"), application.platform}};
}

// The QUEUE columns a monitor writes, in the order of a row's values.
const QString kQueueInsertHead = QStringLiteral(
    "insert into QUEUE (SUBMITED, QUEUE_ID, STATUS, LOG_FILE, OSUSER, OBJECT_ID, "
    "OBJECT_NAME, OBJECT_PARAMETERS, OBJECT_TYPE, EXPECTED_EXECUTION_TIME, "
    "APPLICATION_SUBMITTED, APPLICATION_EXECUTED_PLATFORM, USE_AGENT, COMPUTER_NAME) values ");
constexpr size_t kQueueColumns = 14;

// Rows in one insert statement at most (14 parameters each).
constexpr size_t kRowsPerInsert = 32;

// Databases whose insert takes several rows of values (the others get a
// statement a row).
bool TakesManyRowInserts(const QString& dbms) {
    return dbms.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0 ||
           dbms.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0;
}

QString ErrorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const TlyError*>(&error)) {
        return own->message();
    }
    return QString::fromLocal8Bit(error.what());
}

}  // namespace

QString ProgramStateFolder(const QString& suffix) {
    const QString debugLog = DebugLogPath();
    if (debugLog.isEmpty()) {
        return {};
    }
    return QFileInfo(debugLog).absolutePath() + QLatin1Char('/') +
           QFileInfo(ProgramPath()).completeBaseName() + suffix;
}

TDMParent::TDMParent() : FRegistration(adc, ThisProgram()) {
    adsCheckEnabled.SetSQL(
        QStringLiteral("SELECT ENABLE_EXECUTION \n"
                       "FROM NODE_STATUS \n"
                       "where NODE_NAME                    = :NODE_NAME     and\n"
                       "          APPLICATION_NAME        = :APPLICATION_NAME  and\n"
                       "          APPLICATION_PLATFORM = :APPLICATION_PLATFORM  "));
    adsCheckStatus.SetSQL(
        QStringLiteral("select count(*) as rec_count from EVENT_MONITORS "
                       "where EVENT_MONITOR_ID = :EVENT_MONITOR_ID "
                       "and COMPUTER_TO_MONITOR = :COMPUTER_TO_MONITOR "
                       "and (APPLICATION_PLATFORM = :APPLICATION_PLATFORM "
                       "or (APPLICATION_PLATFORM is null and :NO_PLATFORM = 1)) "
                       "and ENABLE_EXECUTION = 1"));
    adsGetConnection.SetSQL(QStringLiteral("select * from CONNECTIONS where object_id=:id"));
    adsGetScriptDescr.SetSQL(
        QStringLiteral("SELECT NAME,OBJECT_DATA1,OBJECT_PARAMETERS,OBJECTS_TREE.OBJECT_TYPE "
                       "FROM OBJECTS_TREE,OBJECTS,OBJECT_TYPES "
                       "WHERE OBJECTS_TREE.OBJECT_TYPE=OBJECT_TYPES.OBJECT_TYPE "
                       "AND OBJECTS_TREE.OBJECT_ID=OBJECTS.OBJECT_ID "
                       "AND OBJECTS_TREE.OBJECT_ID=:OBJECT_ID"));
    adcAddExecutions.SetSQL(QStringLiteral(
        "update EVENT_MONITORS set  NUMBER_OF_EXECUTIONS = "
        "COALESCE(NUMBER_OF_EXECUTIONS, 0)+:COUNT where EVENT_MONITOR_ID=:EVENT_MONITOR_ID"));
}

TDMParent::~TDMParent() {
    {
        std::lock_guard lock(FPendingLock);
        FWatchdogEnd = true;
    }
    FWatchdogWake.notify_all();
    if (FWatchdog.joinable()) {
        FWatchdog.join();
    }
    if (!FDestroyed) {
        try {
            TDMParent::DataModuleDestroy();
        } catch (const std::exception&) {
            // Nobody is left to report it to.
        }
    }
}

void TDMParent::DataModuleDestroy() {
    Guard guard(&FLock);
    FDestroyed = true;
    if (!adc.Connected()) {
        return;
    }
    try {
        UpdateApplicationDisconnect();
    } catch (...) {
        adc.Close();
        throw;
    }
    adc.Close();
}

void TDMParent::Run(DbQuery& query) {
    ++FStatementCount;
    query.Execute();
}

bool TDMParent::Pause(int nominalMs) {
    if (FWorkerControl != nullptr) {
        return FWorkerControl->Sleep(nominalMs);
    }
    std::this_thread::sleep_for(ScaledTime(nominalMs));
    return true;
}

bool TDMParent::Terminating() const {
    return FWorkerControl != nullptr && FWorkerControl->Terminated();
}

// --- Connection ------------------------------------------------------------

void TDMParent::PrepareConnection() {
    Guard guard(&FLock);
    const SettingsStore store;
    const auto settings = store.Read();
    const RepositoryConnectionSettings values = ReadRepositoryConnection(*settings);
    Repository = values.Repository;
    UseOracleOLEDB = values.UseOracleOLEDB;
    DBType = values.DBType;
    User = values.User;
    Server = values.Server;
    Database = values.Database;
    Password = values.Password;
    Access = values.Access;
    ConnectionString = BuildRepositoryConnectionString(values);
    FOptions = ReadDataAccessOptions(*settings);
    FWriteTimeoutMs = (FOptions.queryTimeoutSeconds > 0 ? FOptions.queryTimeoutSeconds
                                                        : kDefaultQueryTimeoutSeconds) *
                      1000;
    adc.Close();
    adc.Open(ConnectionString, FOptions);
    RegisterNode();
}

QString TDMParent::LogDir() const {
    // The file is read every time; it is parsed only when its bytes differ
    // from the last ones (every waiting group asks for it).
    const SettingsStore store;
    QByteArray bytes = store.Hive().LoadBytes();
    {
        std::lock_guard lock(FLogDirLock);
        if (FLogDirHive && *FLogDirHive == bytes) {
            return FLogDir;
        }
    }
    const QString folder =
        ReadLogDir(*SettingsStore::Snapshot(store.Hive().Parse(bytes), store.Root()));
    std::lock_guard lock(FLogDirLock);
    FLogDirHive = std::move(bytes);
    FLogDir = folder;
    return folder;
}

void TDMParent::TryDebugLog(const QString& text) noexcept {
    try {
        WriteDebugLog(text);
    } catch (const std::exception&) {
        // The reconnect goes on without its report.
    }
}

bool TDMParent::CheckConnection() {
    Guard guard(&FLock);
    try {
        ++FStatementCount;
        adc.ExecuteDirect(QStringLiteral("select * from  ID_GENERATOR WHERE 1=2"));
        HartBeat();
        return true;
    } catch (const std::exception& first) {
        NoteFailure(ErrorText(first));
        TryDebugLog(QStringLiteral("First Attempt"));
        TryDebugLog(ErrorText(first));
        try {
            adc.Close();
            adc.Open(ConnectionString, FOptions);
            return true;
        } catch (const std::exception& second) {
            NoteFailure(ErrorText(second));
            TryDebugLog(QStringLiteral("Second Attempt"));
            TryDebugLog(ErrorText(second));
            adc.Close();
            return false;
        }
    }
}

// --- Registration ----------------------------------------------------------

void TDMParent::RegisterNode() {
    UpdateNode();
    UpdateApplication();
    HartBeat();
}

void TDMParent::UpdateNode() {
    Guard guard(&FLock);
    FRegistration.UpdateNode();
}

void TDMParent::UpdateApplication() {
    Guard guard(&FLock);
    FRegistration.UpdateApplication();
}

void TDMParent::HartBeat() {
    Guard guard(&FLock);
    ++FStatementCount;
    FRegistration.HartBeat();
}

void TDMParent::UpdateApplicationDisconnect() {
    Guard guard(&FLock);
    FRegistration.UpdateApplicationDisconnect();
}

// --- Monitor rows ----------------------------------------------------------

bool TDMParent::StopBatches() {
    Guard guard(&FLock);
    adsCheckEnabled.Close();
    adsCheckEnabled.SetParams(NodeStatusKey(FRegistration.Application()));
    Run(adsCheckEnabled);
    const bool found = adsCheckEnabled.Next();
    // A missing row and a NULL read as 0: only a non-zero value lets the
    // watchers run.
    const bool stop = !found || adsCheckEnabled.Field(0).AsLargeInt() == 0;
    adsCheckEnabled.Close();
    return stop;
}

bool TDMParent::CheckEnabled(std::int32_t EVENT_MONITOR_ID, const QString& ApplicationPlatform) {
    Guard guard(&FLock);
    adsCheckStatus.Close();
    adsCheckStatus.SetParam(QStringLiteral("EVENT_MONITOR_ID"), EVENT_MONITOR_ID);
    adsCheckStatus.SetParam(QStringLiteral("COMPUTER_TO_MONITOR"), ComputerName());
    adsCheckStatus.SetParam(QStringLiteral("APPLICATION_PLATFORM"), ApplicationPlatform);
    // A row read without a platform (NULL) gave the watcher an empty one: it
    // stays enabled as long as the row has none, as the monitor list has it.
    adsCheckStatus.SetParam(QStringLiteral("NO_PLATFORM"), ApplicationPlatform.isEmpty() ? 1 : 0);
    Run(adsCheckStatus);
    const bool enabled = adsCheckStatus.Next() &&
                         adsCheckStatus.FieldByName(QStringLiteral("rec_count")).AsLargeInt() == 1;
    adsCheckStatus.Close();
    return enabled;
}

QString TDMParent::GetConnection(std::int32_t CONNECTION_ID) {
    Guard guard(&FLock);
    adsGetConnection.Close();
    adsGetConnection.SetParam(QStringLiteral("id"), CONNECTION_ID);
    Run(adsGetConnection);
    QString text;
    if (adsGetConnection.Next()) {
        text = GetCompressedBlobText(
            adsGetConnection.FieldByName(QStringLiteral("CONNECTION_PARAMETERS")));
    }
    adsGetConnection.Close();
    return text;
}

// --- Queuing ---------------------------------------------------------------

std::int32_t TDMParent::GetID(std::int32_t IDType) {
    Guard guard(&FLock);
    FStatementCount += 2;
    return FIdGenerator.Next(IDType);
}

TDMParent::TScriptDescr TDMParent::GetScriptDescr(std::int32_t OBJECT_ID) {
    Guard guard(&FLock);
    adsGetScriptDescr.Close();
    adsGetScriptDescr.SetParam(QStringLiteral("OBJECT_ID"), OBJECT_ID);
    Run(adsGetScriptDescr);
    TScriptDescr descr;
    if (adsGetScriptDescr.Next()) {
        descr.Name = adsGetScriptDescr.FieldByName(QStringLiteral("NAME")).AsString();
        descr.ObjectType = adsGetScriptDescr.FieldByName(QStringLiteral("OBJECT_TYPE")).Value();
    }
    adsGetScriptDescr.Close();
    return descr;
}

TDMParent::TQueueRow TDMParent::QueueRowValues(std::int32_t QUEUE_ID, const TScriptDescr& object,
                                               std::int32_t OBJECT_ID, const QString& ComputerName,
                                               const QString& ApplicationPlatform,
                                               const QByteArray& parametersBlob,
                                               const QDateTime& ExpectedExecutionTime,
                                               const QString& logDir) {
    // In the order of the columns of kQueueInsertHead.
    TQueueRow row{
        Now(),
        QUEUE_ID,
        QStringLiteral("P"),
        logDir + QStringLiteral("/Package_") + QString::number(QUEUE_ID) + QStringLiteral(".log"),
        OSUserName(),
        OBJECT_ID,
        object.Name,
        parametersBlob,
        object.ObjectType.isNull() ? DbNull(DbFieldType::Integer) : object.ObjectType,
        ExpectedExecutionTime.isValid() ? QVariant(ExpectedExecutionTime)
                                        : DbNull(DbFieldType::DateTime),
        ApplicationName(),
        ApplicationPlatform,
        1,
        ComputerName,
    };
    static_assert(std::tuple_size_v<TQueueRow> == kQueueColumns);
    return row;
}

void TDMParent::InsertQueueRow(std::int32_t QUEUE_ID, const TScriptDescr& object,
                               std::int32_t OBJECT_ID, const QString& ComputerName,
                               const QString& ApplicationPlatform, const QString& ParametersString,
                               const QDateTime& ExpectedExecutionTime, const QString& logDir) {
    InsertQueueRows(
        {QueueRowValues(QUEUE_ID, object, OBJECT_ID, ComputerName, ApplicationPlatform,
                        CompressBlobText(ParametersString), ExpectedExecutionTime, logDir)});
}

OdbcStatement& TDMParent::QueueInsert(size_t count) {
    std::unique_ptr<OdbcStatement>& statement = FQueueInserts[count];
    if (!statement) {
        // The values go by position: naming 14 parameters a row costs more
        // than the database's work on the row once a group has a few dozen.
        QStringList marks;
        for (size_t i = 0; i < kQueueColumns; ++i) {
            marks << QStringLiteral("?");
        }
        const QString row = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
        QStringList rows;
        for (size_t i = 0; i < count; ++i) {
            rows << row;
        }
        statement = std::make_unique<OdbcStatement>(&adc);
        statement->SetSql(kQueueInsertHead + rows.join(QStringLiteral(", ")));
    }
    return *statement;
}

void TDMParent::InsertQueueRows(const std::vector<TQueueRow>& rows) {
    const size_t perStatement = TakesManyRowInserts(adc.DbmsName()) ? kRowsPerInsert : 1;
    std::vector<QVariant> values;
    for (size_t first = 0; first < rows.size(); first += perStatement) {
        const size_t count = std::min(perStatement, rows.size() - first);
        values.clear();
        values.reserve(count * kQueueColumns);
        for (size_t i = first; i < first + count; ++i) {
            values.insert(values.end(), rows[i].begin(), rows[i].end());
        }
        OdbcStatement& insert = QueueInsert(count);
        ++FStatementCount;
        insert.Execute(values);
        insert.CloseCursor();
    }
}

std::int32_t TDMParent::AddBatch(std::int32_t OBJECT_ID, const QString& ComputerName,
                                 const QString& ApplicationPlatform,
                                 const QString& ParametersString,
                                 const QDateTime& ExpectedExecutionTime) {
    Guard guard(&FLock);
    const TScriptDescr object = GetScriptDescr(OBJECT_ID);
    if (object.Name.isEmpty()) {
        return -1;
    }
    const std::int32_t queueId = GetID(kQueueIdType);
    InsertQueueRow(queueId, object, OBJECT_ID, ComputerName, ApplicationPlatform, ParametersString,
                   ExpectedExecutionTime, LogDir());
    return queueId;
}

std::int32_t TDMParent::QueueExecution(std::int32_t EVENT_MONITOR_ID, std::int32_t OBJECT_ID,
                                       const QString& ComputerName,
                                       const QString& ApplicationPlatform,
                                       const QString& ParametersString,
                                       const QDateTime& ExpectedExecutionTime) {
    std::int32_t inDoubt = 0;
    return QueueOnce({EVENT_MONITOR_ID, OBJECT_ID, ComputerName, ApplicationPlatform,
                      ParametersString, ExpectedExecutionTime},
                     {}, inDoubt);
}

std::int32_t TDMParent::QueueOnce(const THeldEvent& event,
                                  const std::function<void(std::int32_t)>& beforeCommit,
                                  std::int32_t& inDoubt) {
    Guard guard(&FLock);
    inDoubt = 0;
    const TScriptDescr object = GetScriptDescr(event.OBJECT_ID);
    if (object.Name.isEmpty()) {
        UpdateExecutonCount(event.EVENT_MONITOR_ID);
        return -1;
    }
    // The settings file is read before the transaction, which then holds
    // the generator's row only for the three statements.
    const QString logDir = LogDir();
    // Identifier, row and count in one transaction with one commit, opened by
    // a write (the generator's increment): SQLite then waits for another
    // program's write lock instead of refusing at once, as it does when a
    // transaction that has read wants to write.
    adc.BeginTrans();
    std::int32_t queueId = 0;
    bool committing = false;
    try {
        FStatementCount += 2;
        queueId = FIdGenerator.Draw(kQueueIdType);
        InsertQueueRow(queueId, object, event.OBJECT_ID, event.ComputerName,
                       event.ApplicationPlatform, event.ParametersString,
                       event.ExpectedExecutionTime, logDir);
        UpdateExecutonCount(event.EVENT_MONITOR_ID);
        if (beforeCommit) {
            beforeCommit(queueId);
        }
        committing = true;
        adc.CommitTrans();
    } catch (...) {
        // A commit that failed may have happened all the same.
        if (committing) {
            inDoubt = queueId;
        }
        try {
            if (adc.InTransaction()) {
                adc.RollbackTrans();
            }
            // A drawn identifier stays used, as one drawn on its own would:
            // a row that holds it already (written by hand, say) must not
            // make every later event fail on it.
            if (queueId != 0) {
                FIdGenerator.Next(kQueueIdType);
            }
        } catch (const std::exception&) {
            // The first failure is the one to report.
        }
        throw;
    }
    return queueId;
}

bool TDMParent::AlreadyQueued(std::int32_t QUEUE_ID, std::int32_t OBJECT_ID) {
    Guard guard(&FLock);
    DbQuery lookup(adc, QStringLiteral("select count(*) as rec_count from QUEUE "
                                       "where QUEUE_ID = :QUEUE_ID and OBJECT_ID = :OBJECT_ID "
                                       "and APPLICATION_SUBMITTED = :APPLICATION_SUBMITTED"));
    lookup.SetParams({{QStringLiteral("QUEUE_ID"), QUEUE_ID},
                      {QStringLiteral("OBJECT_ID"), OBJECT_ID},
                      {QStringLiteral("APPLICATION_SUBMITTED"), ApplicationName()}});
    Run(lookup);
    const bool found =
        lookup.Next() && lookup.FieldByName(QStringLiteral("rec_count")).AsLargeInt() > 0;
    lookup.Close();
    return found;
}

bool TDMParent::ConnectionAlive() noexcept {
    try {
        if (!adc.Connected()) {
            return false;
        }
        ++FStatementCount;
        adc.ExecuteDirect(QStringLiteral("select * from  ID_GENERATOR WHERE 1=2"));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TDMParent::QueueEvent(THeldEvent& event,
                           const std::function<void(std::int32_t)>& beforeCommit) {
    Guard guard(&FLock);
    for (int attempt = 0;; ++attempt) {
        std::int32_t inDoubt = 0;
        try {
            if (event.DrawnQueueId != 0) {
                if (AlreadyQueued(event.DrawnQueueId, event.OBJECT_ID)) {
                    return;
                }
                // Rolled back: no row holds it.
                event.DrawnQueueId = 0;
            }
            QueueOnce(event, beforeCommit, inDoubt);
            return;
        } catch (const std::exception&) {
            if (inDoubt != 0) {
                event.DrawnQueueId = inDoubt;
            }
            // A failure on a live connection (a missing table, say) is not
            // one that a reconnect mends.
            if (attempt > 0 || ConnectionAlive()) {
                throw;
            }
        }
        adc.Close();
        adc.Open(ConnectionString, FOptions);
    }
}

void TDMParent::NoteFailure(const QString& text) {
    std::lock_guard lock(FStatusLock);
    FStatus.LastError = text;
}

TDMParent::TQueueStatus TDMParent::QueueStatus() const {
    std::lock_guard lock(FStatusLock);
    return FStatus;
}

void TDMParent::SetHeldEvents(const QString& folder, int capacity) {
    std::lock_guard held(FHeldStoreLock);
    FHeld.reset();
    FHeldFolder = folder;
    FHeldCapacity = capacity;
}

THeldEvents* TDMParent::HeldStore() noexcept {
    if (FHeld || !FHoldEvents) {
        return FHeld.get();
    }
    try {
        const QString folder =
            FHeldFolder.isEmpty() ? ProgramStateFolder(QStringLiteral("_held")) : FHeldFolder;
        if (folder.isEmpty()) {
            return nullptr;
        }
        int capacity = FHeldCapacity;
        if (capacity <= 0) {
            capacity = THeldEvents::kDefaultCapacity;
            try {
                capacity = SettingsStore().Read()->ReadInteger(kHeldEventsLimitPath, capacity);
            } catch (const std::exception&) {
                // An unreadable hive keeps the default bound.
            }
        }
        FHeld = std::make_unique<THeldEvents>(folder, capacity);
        std::lock_guard lock(FStatusLock);
        FStatus.Held = FHeld->Count();
    } catch (const std::exception& error) {
        NoteFailure(ErrorText(error));
    }
    return FHeld.get();
}

bool TDMParent::HeldEmpty() noexcept {
    std::lock_guard held(FHeldStoreLock);
    const THeldEvents* store = HeldStore();
    return store == nullptr || store->Empty();
}

std::uint64_t TDMParent::Hold(const THeldEvent& event, const QString& why) noexcept {
    std::lock_guard held(FHeldStoreLock);
    THeldEvents* store = HeldStore();
    QString error = QStringLiteral("No folder for held events");
    std::uint64_t sequence = 0;
    const bool kept = store != nullptr && store->Append(event, &error, &sequence);
    std::lock_guard lock(FStatusLock);
    if (kept) {
        ++FStatus.Delayed;
        FStatus.Held = store->Count();
    } else {
        ++FStatus.Dropped;
        FStatus.DropReason = error;
    }
    if (!why.isEmpty()) {
        FStatus.LastError = why;
    }
    return kept ? sequence : 0;
}

void TDMParent::SubmitEvent(THeldEvent event) noexcept {
    auto mine = std::make_shared<TPendingEvent>();
    mine->event = std::move(event);
    mine->since = std::chrono::steady_clock::now();
    std::unique_lock lock(FPendingLock);
    if (FWritingPending) {
        // It will wait for another thread's writing: what it can make
        // without the module is made now, off the writer's path. Only the
        // first of the waiting events reads the settings for the log folder:
        // each reading parses the whole hive, and a group uses one folder.
        const bool mayLead = FPending.empty();
        lock.unlock();
        PrepareWhileWaiting(*mine, mayLead);
        lock.lock();
    }
    FPending.push_back(mine);
    // One thread writes at a time, every event waiting then; the threads of
    // those events wait here to be told, not for the module's lock.
    mine->wake.wait(lock, [&] { return mine->done || !FWritingPending; });
    if (mine->done) {
        // Written with an earlier group, or held by the watchdog. The writer
        // tells one thread of a group, and that one the others: the writer
        // goes on with the next group meanwhile.
        const TPendingList others = std::move(mine->tellAfter);
        mine->tellAfter.clear();
        lock.unlock();
        for (const auto& other : others) {
            other->wake.notify_one();
        }
        return;
    }
    FWritingPending = true;
    // This thread writes until no event waits: the events that came during
    // one group make the next, without handing the writing to another thread.
    while (!FPending.empty()) {
        lock.unlock();
        TPendingList pending;
        {
            Guard guard(&FLock);
            // Every event waiting once the module is free (the watchdog may
            // have held them all meanwhile).
            {
                std::lock_guard taking(FPendingLock);
                pending.swap(FPending);
                FWriting = pending;
            }
            if (!pending.empty()) {
                WritePending(pending);
            }
        }
        lock.lock();
        FWriting.clear();
        // The threads that still wait: one is told, and tells the others.
        // Each thread of the group is told alone, so the threads of the next
        // group go on waiting undisturbed; and only once the lock is free, so
        // a thread woken does not at once wait again for the lock.
        std::shared_ptr<TPendingEvent> first;
        for (const auto& waiting : pending) {
            if (!waiting->done && waiting != mine) {
                if (first) {
                    first->tellAfter.push_back(waiting);
                } else {
                    first = waiting;
                }
            }
            waiting->done = true;
        }
        lock.unlock();
        if (first) {
            first->wake.notify_one();
        }
        lock.lock();
    }
    FWritingPending = false;
    for (const auto& waiting : FPending) {
        waiting->wake.notify_one();  // none is left here; a thread that is takes over
    }
    lock.unlock();
}

void TDMParent::EnableHeldEvents() {
    FHoldEvents = true;
    std::lock_guard lock(FPendingLock);
    if (!FWatchdog.joinable()) {
        FWatchdog = std::thread([this] { WatchdogLoop(); });
    }
}

void TDMParent::WatchdogLoop() {
    std::unique_lock lock(FPendingLock);
    while (!FWatchdogEnd) {
        const int timeoutMs = std::max(FWriteTimeoutMs.load(), 1);
        FWatchdogWake.wait_for(lock,
                               std::chrono::milliseconds(std::clamp(timeoutMs / 4, 20, 1000)));
        if (FWatchdogEnd) {
            break;
        }
        HoldOverdue(std::chrono::steady_clock::now() - std::chrono::milliseconds(timeoutMs),
                    QStringLiteral("The repository did not answer within %1 s")
                        .arg((timeoutMs + 999) / 1000));
    }
}

void TDMParent::HoldOverdue(std::chrono::steady_clock::time_point cutoff, const QString& why) {
    bool freed = false;
    for (auto it = FPending.begin(); it != FPending.end();) {
        TPendingEvent& one = **it;
        if (one.since > cutoff) {
            ++it;
            continue;
        }
        one.heldAs = Hold(one.event, why);
        one.fate = TFate::Held;
        one.done = true;
        one.wake.notify_one();
        it = FPending.erase(it);
        freed = true;
    }
    for (const auto& writing : FWriting) {
        TPendingEvent& one = *writing;
        if (one.fate != TFate::Open || one.since > cutoff) {
            continue;
        }
        // Still in the writer's hands: its identifier, once drawn before the
        // commit, comes with it (RecordDrawn), and its copy goes should the
        // writing end well (Settled).
        one.heldAs = Hold(one.event, why);
        one.fate = TFate::Held;
        one.done = true;
        one.wake.notify_one();
        freed = true;
    }
    if (freed) {
        TryDebugLog(why + QStringLiteral(": events held"));
    }
}

void TDMParent::HoldAllPending() noexcept {
    std::lock_guard lock(FPendingLock);
    HoldOverdue(std::chrono::steady_clock::time_point::max(),
                QStringLiteral("The program ended before the repository answered"));
}

void TDMParent::RecordDrawn(TPendingEvent& one, std::int32_t queueId) noexcept {
    std::lock_guard lock(FPendingLock);
    one.event.DrawnQueueId = queueId;
    if (one.heldAs == 0) {
        return;
    }
    std::lock_guard held(FHeldStoreLock);
    if (THeldEvents* store = HeldStore()) {
        try {
            store->Replace(one.heldAs, one.event);
        } catch (const std::exception& error) {
            NoteFailure(ErrorText(error));
        }
    }
}

void TDMParent::Settled(TPendingEvent& one) noexcept {
    std::lock_guard lock(FPendingLock);
    const std::uint64_t heldAs = one.heldAs;
    one.fate = TFate::Queued;
    one.heldAs = 0;
    if (heldAs == 0) {
        return;
    }
    std::lock_guard held(FHeldStoreLock);
    if (THeldEvents* store = HeldStore()) {
        store->Remove(heldAs);
        std::lock_guard status(FStatusLock);
        FStatus.Held = store->Count();
    }
}

void TDMParent::HoldPending(TPendingEvent& one, const QString& why) noexcept {
    std::lock_guard lock(FPendingLock);
    if (one.fate != TFate::Open) {
        return;  // the watchdog held it, with what was drawn for it
    }
    one.heldAs = Hold(one.event, why);
    one.fate = TFate::Held;
}

void TDMParent::PrepareWhileWaiting(TPendingEvent& pending, bool mayLead) const noexcept {
    // A failure leaves the value unmade: the writer makes it, and reports.
    try {
        pending.parametersBlob = CompressBlobText(pending.event.ParametersString);
    } catch (const std::exception&) {
    }
    if (!mayLead) {
        return;  // a group that this event leads after all reads it then
    }
    try {
        pending.logDir = LogDir();
    } catch (const std::exception&) {
    }
}

void TDMParent::WritePending(const TPendingList& pending) noexcept {
    Guard guard(&FLock);
    if (pending.size() > 1 && HeldEmpty()) {
        try {
            QueueGroup(pending);
            for (const auto& one : pending) {
                Settled(*one);
            }
            return;
        } catch (const std::exception& error) {
            TryDebugLog(QStringLiteral("A group of %1 events failed (%2): written one by one")
                            .arg(pending.size())
                            .arg(ErrorText(error)));
        }
    }
    for (const auto& one : pending) {
        SubmitOne(*one);
    }
}

void TDMParent::SubmitOne(TPendingEvent& one) noexcept {
    Guard guard(&FLock);
    THeldEvent event;
    {
        std::lock_guard lock(FPendingLock);
        if (one.fate != TFate::Open) {
            return;  // held by the watchdog while an earlier write hung
        }
        event = one.event;
    }
    if (!HeldEmpty()) {
        // After the ones that wait, in order.
        HoldPending(one, QString());
        return;
    }
    QString why;
    try {
        QueueEvent(event, [&](std::int32_t queueId) { RecordDrawn(one, queueId); });
        Settled(one);
        return;
    } catch (const std::exception& error) {
        why = ErrorText(error);
    }
    RecordDrawn(one, event.DrawnQueueId);
    TryDebugLog(QString::number(event.EVENT_MONITOR_ID) + QLatin1Char(' ') + why);
    HoldPending(one, why);
}

void TDMParent::QueueGroup(const TPendingList& events) {
    Guard guard(&FLock);
    std::map<std::int32_t, TScriptDescr> byObject;
    std::vector<const TScriptDescr*> objects;
    std::int32_t toQueue = 0;
    for (const auto& pending : events) {
        const THeldEvent* event = &pending->event;
        auto found = byObject.find(event->OBJECT_ID);
        if (found == byObject.end()) {
            found = byObject.emplace(event->OBJECT_ID, GetScriptDescr(event->OBJECT_ID)).first;
        }
        objects.push_back(&found->second);
        if (!found->second.Name.isEmpty()) {
            ++toQueue;
        }
    }
    // The log folder as the group's first event found it, else read now.
    const QString logDir = events.front()->logDir ? *events.front()->logDir : LogDir();
    // As QueueOnce: opened by the generator's increment, one commit.
    adc.BeginTrans();
    std::int32_t first = 0;
    try {
        if (toQueue > 0) {
            FStatementCount += 2;
            first = FIdGenerator.DrawMany(kQueueIdType, toQueue);
        }
        std::int32_t queueId = first;
        std::vector<TQueueRow> rows;
        rows.reserve(static_cast<size_t>(toQueue));
        for (size_t i = 0; i < events.size(); ++i) {
            const THeldEvent& event = events[i]->event;
            if (!objects[i]->Name.isEmpty()) {
                const std::optional<QByteArray>& blob = events[i]->parametersBlob;
                rows.push_back(
                    QueueRowValues(queueId++, *objects[i], event.OBJECT_ID, event.ComputerName,
                                   event.ApplicationPlatform,
                                   blob ? *blob : CompressBlobText(event.ParametersString),
                                   event.ExpectedExecutionTime, logDir));
            }
        }
        InsertQueueRows(rows);
        // Each monitor's count raised once by its number of events, in the
        // order of the monitors' identifiers.
        std::map<std::int32_t, int> executions;
        for (const auto& pending : events) {
            ++executions[pending->event.EVENT_MONITOR_ID];
        }
        for (const auto& [monitor, count] : executions) {
            AddExecutions(monitor, count);
        }
        // The commit may happen though its answer never comes: each event
        // (and a copy held meanwhile) knows its identifier first, to look
        // its row up before it is queued again.
        queueId = first;
        for (size_t i = 0; i < events.size(); ++i) {
            if (!objects[i]->Name.isEmpty()) {
                RecordDrawn(*events[i], queueId++);
            }
        }
        adc.CommitTrans();
    } catch (...) {
        try {
            if (adc.InTransaction()) {
                adc.RollbackTrans();
            }
        } catch (const std::exception&) {
            // The first failure is the one to report.
        }
        throw;
    }
}

void TDMParent::ReplayHeldEvents() noexcept {
    if (!FHoldEvents) {
        return;
    }
    for (;;) {
        if (Terminating()) {
            return;
        }
        Guard guard(&FLock);
        std::optional<THeldEvent> event;
        {
            std::lock_guard held(FHeldStoreLock);
            THeldEvents* store = HeldStore();
            event = store ? store->Oldest() : std::nullopt;
            if (!event) {
                if (store != nullptr) {
                    std::lock_guard lock(FStatusLock);
                    FStatus.Held = store->Count();
                }
                return;
            }
        }
        // The watchdog only appends: the oldest stays the oldest meanwhile.
        const auto rewriteOldest = [this](const THeldEvent& drawn) {
            std::lock_guard held(FHeldStoreLock);
            if (THeldEvents* store = HeldStore()) {
                store->ReplaceOldest(drawn);
            }
        };
        const std::int32_t drawnBefore = event->DrawnQueueId;
        try {
            if (!adc.Connected()) {
                adc.Open(ConnectionString, FOptions);
            }
            // The drawn identifier is on disk before the commit: a stop or a
            // crash after the commit finds it there and looks it up.
            QueueEvent(*event, [&](std::int32_t queueId) {
                THeldEvent drawn = *event;
                drawn.DrawnQueueId = queueId;
                rewriteOldest(drawn);
            });
        } catch (const std::exception& error) {
            NoteFailure(ErrorText(error));
            if (event->DrawnQueueId != drawnBefore) {
                try {
                    rewriteOldest(*event);
                } catch (const std::exception&) {
                    // Kept with the identifier written before the commit.
                }
            }
            return;
        }
        std::lock_guard held(FHeldStoreLock);
        if (THeldEvents* store = HeldStore()) {
            store->RemoveOldest();
            std::lock_guard lock(FStatusLock);
            FStatus.Held = store->Count();
        }
    }
}

void TDMParent::UpdateExecutonCount(std::int32_t EVENT_MONITOR_ID) {
    AddExecutions(EVENT_MONITOR_ID, 1);
}

void TDMParent::AddExecutions(std::int32_t EVENT_MONITOR_ID, int count) {
    Guard guard(&FLock);
    adcAddExecutions.SetParams(
        {{QStringLiteral("COUNT"), count}, {QStringLiteral("EVENT_MONITOR_ID"), EVENT_MONITOR_ID}});
    Run(adcAddExecutions);
    adcAddExecutions.Close();
}

void TDMParent::LogErrorMessage(const QString& S) {
    WriteDebugLog(S);
}

}  // namespace tly::monitors
