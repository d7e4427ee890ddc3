// What the frame's repository tests share: a private environment per test
// (settings hive, event log, debug log, computer name) and a fresh repository
// made by the repository scripts, on SQLite (the "MS Access" file
// repository) or PostgreSQL, reached through the settings the way the
// programs reach it, with helpers that write and read its rows through a
// connection of the test's own.
#pragma once

#include "BlobText.h"
#include "Clock.h"
#include "DbConnection.h"
#include "DbQuery.h"
#include "DebugLoggingUn.h"
#include "EventLog.h"
#include "MonitorDMUn.h"
#include "MonitorTiming.h"
#include "SettingsStore.h"
#include "SettingsTree.h"
#include "TestDatabases.h"
#include "TestRepository.h"
#include "tlytools.h"

#include "QtPrinters.h"
#include "ScopedEnv.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tly::monitors::test {

using tly::test::RepositoryKind;
using tly::test::TestRepository;

inline const QString kTestComputer = QStringLiteral("testhost");
inline const QString kPlatform = QStringLiteral("Windows (32-bit)");

inline std::string KindName(const ::testing::TestParamInfo<RepositoryKind>& info) {
    return info.param == RepositoryKind::PostgreSQL ? "Postgres" : "Sqlite";
}

using tly::test::ScopedEnv;

// A connection parameter text ("OP=" and the comma-separated positions) with
// the given texts at their positions (escaped) and a valid empty value at
// every position before the last one given.
inline QString ConnectionText(const std::map<int, QString>& texts) {
    // The kind of each position: T text, anything else a number or flag.
    static const char kKinds[] =
        "OBTTTBTTCCTTTTTBTTTBTIBTBCCCTTTOOTTTBOIBBCCTITTBOTBBBBSSTTTIOITTTTTTBTTBTIIIBBITTTBTBBIBTB"
        "T"
        "TBBBTBBT";
    const int last = texts.empty() ? -1 : texts.rbegin()->first;
    QStringList items;
    for (int p = 0; p <= last; ++p) {
        const auto it = texts.find(p);
        if (it != texts.end()) {
            items.append(EscapeSpecialChars(it->second));
        } else {
            items.append(kKinds[p] == 'T' ? QString() : QStringLiteral("0"));
        }
    }
    return QStringLiteral("OP=") + items.join(QLatin1Char(','));
}

// Positions of the parameter text that the tests set.
inline constexpr int kServerPosition = 11;
inline constexpr int kQueueNamePosition = 83;
inline constexpr int kDirectoryPosition = 4;
inline constexpr int kDataBasePosition = 12;
inline constexpr int kUserNamePosition = 13;
inline constexpr int kPasswordPosition = 14;
inline constexpr int kFilesMaskPosition = 23;
inline constexpr int kPortPosition = 38;
inline constexpr int kTlsPosition = 44;
inline constexpr int kPassivePosition = 51;
inline constexpr int kCACertPosition = 56;
inline constexpr int kTimeOutPosition = 59;
inline constexpr int kUsePublicKeyPosition = 97;
inline constexpr int kPublicKeyNamePosition = 98;

// The connection of a watcher, written by position as the product's other
// programs write it.
struct TConnectionSpec {
    QString server = QStringLiteral("127.0.0.1");
    int port = 0;
    QString user;
    QString password;
    int tls = 0;
    QString caFile;
    int timeOut = 20;
    QString mailbox;    // IMAP4: the mailbox to select
    QString keyName;    // SFTP: the private key of the key storage, when set
    QString directory;  // the connection's own folder and mask, which the
    QString mask;       // FTP program replaces by the monitor row's

    QString Text() const {
        std::map<int, QString> fields{
            {kServerPosition, server},
            {kUserNamePosition, user},
            {kPasswordPosition, password},
            {kPortPosition, QString::number(port)},
            {kTlsPosition, QString::number(tls)},
            {kPassivePosition, QStringLiteral("-1")},
            {kCACertPosition, caFile},
            {kTimeOutPosition, QString::number(timeOut)},
        };
        if (!mailbox.isEmpty()) {
            fields[kDataBasePosition] = mailbox;
        }
        if (!directory.isEmpty()) {
            fields[kDirectoryPosition] = directory;
        }
        if (!mask.isEmpty()) {
            fields[kFilesMaskPosition] = mask;
        }
        if (!keyName.isEmpty()) {
            fields[kUsePublicKeyPosition] = QStringLiteral("-1");
            fields[kPublicKeyNamePosition] = keyName;
        }
        return ConnectionText(fields);
    }
};

// One monitor row.
struct MonitorSpec {
    int id = 0;
    int type = 363;
    int enabled = 1;
    QString computer = kTestComputer;
    QString executeOn = QStringLiteral("runner1");
    QString platform = kPlatform;
    int objectId = 0;
    int connectionId = 0;
    QString parameters;  // stored as compressed blob text when not empty
    QDateTime expected;
};

class FrameRepository {
  public:
    FrameRepository(RepositoryKind kind, const QString& folder)
        : repository_(TestRepository::Create(kind)), folder_(folder) {
        db_.OpenOdbc(repository_->OdbcConnectionString());
    }

    RepositoryKind Kind() const { return repository_->Kind(); }
    bool Postgres() const { return Kind() == RepositoryKind::PostgreSQL; }
    DbConnection& Db() { return db_; }
    const TestRepository& Repository() const { return *repository_; }

    // The settings under which PrepareConnection finds this repository as
    // the current one named "Test"; PostgreSQL through an ODBC data source.
    void WriteSettings(const QString& hivePath,
                       const QString& logDir = QStringLiteral("/var/log/tly")) {
        QString server;
        if (Postgres()) {
            auto& pg = tly::test::PostgresTestServer::Shared();
            server = QStringLiteral("frame_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
            tly::test::OdbcTestIni::Instance().AddDataSource(
                tly::test::OdbcTestIni::Scope::User, server,
                tly::test::OdbcTestIni::PostgresDriver(),
                {{"Servername", pg.Host()},
                 {"Port", QString::number(pg.Port())},
                 {"Database", repository_->Database()}});
        }
        SettingsStore store(hivePath, settings::kSettingsRoot);
        store.Batch([&](SettingsWriter& w) {
            using namespace settings;
            w.WriteString(AppPropPath(kRepList_Text), QStringLiteral("Test"));
            w.WriteString(AppPropPath(kLogDir_Text), logDir);
            w.WriteString(RepositoryValuePath("Test", kDbType_Text), repository_->DatabaseType());
            if (Postgres()) {
                w.WriteString(RepositoryValuePath("Test", kTdServer_Text), server);
                w.WriteString(RepositoryValuePath("Test", kUser_Text), repository_->User());
                w.WriteString(RepositoryValuePath("Test", kRepoPassword_Text),
                              repository_->Password());
            } else {
                w.WriteString(RepositoryValuePath("Test", kAccess_Text), repository_->Database());
            }
        });
    }

    qint64 Exec(const QString& sql, const DbParams& params = {}) {
        return db_.Execute(sql, params);
    }

    QVariant Value(const QString& sql, const DbParams& params = {}) {
        DbQuery query(db_, sql);
        query.SetParams(params);
        query.Execute();
        QVariant value;
        if (query.Next()) {
            value = query.Field(0).Value();
        }
        query.Close();
        return value;
    }
    qint64 Int(const QString& sql, const DbParams& params = {}) {
        return Value(sql, params).toLongLong();
    }
    // Every row of a query, each as a list of values.
    std::vector<std::vector<QVariant>> Rows(const QString& sql, const DbParams& params = {}) {
        DbQuery query(db_, sql);
        query.SetParams(params);
        query.Execute();
        std::vector<std::vector<QVariant>> rows;
        while (query.Next()) {
            std::vector<QVariant> row;
            for (int i = 0; i < query.FieldCount(); ++i) {
                row.push_back(query.Field(i).Value());
            }
            rows.push_back(row);
        }
        query.Close();
        return rows;
    }
    // The named columns of the first row of a query, by upper-cased name.
    std::map<QString, QVariant> Row(const QString& sql, const DbParams& params = {}) {
        DbQuery query(db_, sql);
        query.SetParams(params);
        query.Execute();
        std::map<QString, QVariant> row;
        if (query.Next()) {
            for (int i = 0; i < query.FieldCount(); ++i) {
                row[query.Field(i).FieldName().toUpper()] = query.Field(i).Value();
            }
        }
        query.Close();
        return row;
    }

    // A package that can be queued: OBJECTS_TREE and OBJECTS rows of type
    // 300 ("Package").
    void AddPackage(int objectId, const QString& name, int type = 300) {
        const QDateTime now = QDateTime::currentDateTime();
        Exec(QStringLiteral("insert into OBJECTS_TREE (OBJECT_ID, PARENT_ID, NAME, OBJECT_TYPE) "
                            "values (:ID, 1, :NAME, :TYPE)"),
             {{"ID", objectId}, {"NAME", name}, {"TYPE", type}});
        Exec(QStringLiteral("insert into OBJECTS (OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, CREATED, "
                            "CHANGED, CHANGED_BY) values (:ID, :TYPE, :NAME, :NOW, :NOW, 'test')"),
             {{"ID", objectId}, {"TYPE", type}, {"NAME", name}, {"NOW", now}});
    }
    // A CONNECTIONS row found by its OBJECT_ID.
    void AddConnection(int objectId, const QVariant& parameters) {
        const QDateTime now = QDateTime::currentDateTime();
        Exec(QStringLiteral("insert into CONNECTIONS (CONNECTION_ID, CONNECTION_TYPE, OBJECT_ID, "
                            "CONNECTION_NAME, CONNECTION_PARAMETERS, CREATED, CHANGED, CHANGED_BY) "
                            "values (:ID, 0, :ID, 'c', :P, :NOW, :NOW, 'test')"),
             {{"ID", objectId}, {"P", parameters}, {"NOW", now}});
    }
    void AddMonitor(const MonitorSpec& m) {
        const QDateTime now = QDateTime::currentDateTime();
        const QVariant parameters = m.parameters.isEmpty()
                                        ? QVariant(QMetaType::fromType<QByteArray>())
                                        : QVariant(CompressBlobText(m.parameters));
        Exec(QStringLiteral(
                 "insert into EVENT_MONITORS (EVENT_MONITOR_ID, EVENT_MONITOR_DESCRIPTION, "
                 "EVENT_MONITOR_TYPE, ENABLE_EXECUTION, CONNECTION_ID, COMPUTER_TO_MONITOR, "
                 "EVENT_MONITOR_PARAMETERS, OBJECT_ID, COMPUTER_TO_EXECUTE_ON, "
                 "APPLICATION_PLATFORM, EXPECTED_EXECUTION_TIME, CREATED, CHANGED, CHANGED_BY) "
                 "values (:ID, 'monitor', :TYPE, :ENABLED, :CONNECTION, :COMPUTER, :PARAMETERS, "
                 ":OBJECT, :EXECUTE_ON, :PLATFORM, :EXPECTED, :NOW, :NOW, 'test')"),
             {{"ID", m.id},
              {"TYPE", m.type},
              {"ENABLED", m.enabled},
              {"CONNECTION", m.connectionId},
              {"COMPUTER", m.computer},
              {"PARAMETERS", parameters},
              {"OBJECT", m.objectId},
              {"EXECUTE_ON", m.executeOn},
              {"PLATFORM", m.platform},
              {"EXPECTED", m.expected.isValid() ? QVariant(m.expected)
                                                : QVariant(QMetaType::fromType<QDateTime>())},
              {"NOW", now}});
    }
    // `m` and copies of it, `rows` rows in all, with the ids that follow
    // m.id: the row is doubled until there are enough, the surplus deleted.
    void AddMonitorCopies(const MonitorSpec& m, int rows) {
        AddMonitor(m);
        const QString columns = QStringLiteral(
            "EVENT_MONITOR_DESCRIPTION, EVENT_MONITOR_TYPE, ENABLE_EXECUTION, CONNECTION_ID, "
            "COMPUTER_TO_MONITOR, EVENT_MONITOR_PARAMETERS, OBJECT_ID, COMPUTER_TO_EXECUTE_ON, "
            "APPLICATION_PLATFORM, EXPECTED_EXECUTION_TIME, CREATED, CHANGED, CHANGED_BY");
        for (int copies = 1; copies < rows; copies *= 2) {
            Exec(QStringLiteral("insert into EVENT_MONITORS (EVENT_MONITOR_ID, %1) select "
                                "EVENT_MONITOR_ID + %2, %1 from EVENT_MONITORS where "
                                "EVENT_MONITOR_ID >= %3 and EVENT_MONITOR_ID < %4")
                     .arg(columns)
                     .arg(copies)
                     .arg(m.id)
                     .arg(m.id + copies));
        }
        Exec(QStringLiteral("delete from EVENT_MONITORS where EVENT_MONITOR_ID >= %1")
                 .arg(m.id + rows));
    }
    void SetMonitorEnabled(int id, int enabled) {
        Exec(QStringLiteral("update EVENT_MONITORS set ENABLE_EXECUTION = :E where "
                            "EVENT_MONITOR_ID = :ID"),
             {{"E", enabled}, {"ID", id}});
    }
    // ENABLE_EXECUTION of every NODE_STATUS row (the remote stop flag).
    void SetStopFlagValue(int value) {
        Exec(QStringLiteral("update NODE_STATUS set ENABLE_EXECUTION = :E"), {{"E", value}});
    }
    qint64 QueueIdGenerator() {
        return Int(QStringLiteral("select ID from ID_GENERATOR where ID_TYPE = 2"));
    }

  private:
    std::unique_ptr<TestRepository> repository_;
    QString folder_;
    DbConnection db_;
};

// The worker's nominal time from one refresh to the next (ten passes and the
// pause after the refresh), and the interval at which a program polls each
// idle watcher (every kVisitsPerPoll / CountStep refreshes), both scaled.
inline std::chrono::milliseconds RefreshPeriod() {
    return ScaledTime(kPassesPerRefresh * kPassMs + kRefreshPauseMs);
}
inline std::chrono::milliseconds PollInterval(const TMonitorDMTraits& traits) {
    return RefreshPeriod() * kVisitsPerPoll / traits.CountStep;
}

// A private environment for one test: settings hive, event log and debug log
// in a temporary folder, the computer name "testhost", the identity start-up.
class FrameEnvironment {
  public:
    FrameEnvironment()
        : registry_("TESSALY_REGISTRY", dir_.filePath("hklm.reg")),
          eventLog_("TESSALY_EVENTLOG", dir_.filePath("events.log")),
          computer_("TESSALY_COMPUTERNAME", kTestComputer) {
        StartupOptions options;
        options.computerName = kTestComputer;
        options.programPath = dir_.filePath("bin/tslyimapwatch");
        StartupTlyTools(options);
        SetSettingsRoot(settings::kSettingsRoot);
        SetDebugLogPath(DebugLogPath());
    }
    ~FrameEnvironment() { SetClockForTests({}); }

    // Stops the clock at `time` (tests move it on with SetTime again).
    void SetTime(const QDateTime& time) {
        auto shared = clock_;
        {
            std::lock_guard lock(shared->lock);
            shared->now = time;
        }
        SetClockForTests([shared] {
            std::lock_guard lock(shared->lock);
            return shared->now;
        });
    }

    QString Folder() const { return dir_.path(); }
    QString HivePath() const { return dir_.filePath("hklm.reg"); }
    QString DebugLogPath() const { return dir_.filePath("debug.log"); }
    QString DebugLog() const {
        QFile file(DebugLogPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QStringList EventTexts() const {
        QStringList texts;
        for (const EventRecord& r : ReadEventLogFile(dir_.filePath("events.log"))) {
            texts.append(r.text);
        }
        return texts;
    }

  private:
    struct FixedClock {
        std::mutex lock;
        QDateTime now;
    };
    std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
    QTemporaryDir dir_;
    ScopedEnv registry_;
    ScopedEnv eventLog_;
    ScopedEnv computer_;
};

}  // namespace tly::monitors::test
