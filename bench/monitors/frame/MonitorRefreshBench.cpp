// One refresh step of a monitor program with 1,000 enabled monitor rows of
// its type for this computer, all with known idle watchers: the connection
// probe and heartbeat, the remote stop flag, the enabled check of every
// watcher, the monitor list and the connection row of every watcher
// (TIMAP4MonitorDM with watchers that poll nothing):
//   MonitorRefresh1000Postgres/ours, against the same statements (values
//     written into the text) run from one script by psql:
//     MonitorRefresh1000Postgres/reference:psql;
//   MonitorRefresh1000Sqlite/ours against sqlite3 on the same file.
// Both sides of a figure read the same repository in the same run; the
// reference's time includes starting its program. The rate is refreshes per
// second of wall-clock time (the work happens largely in the database).
// Counters: statements_per_refresh (both sides), and on ours
// rss_bytes_per_watcher, the growth of the resident set when the 1,000
// watchers are created, divided by 1,000; on the reference
// rss_bytes_per_monitor, the growth when the same monitor and connection rows
// are only read and held as the data-access layer returns them, divided by
// 1,000.
#include "BlobText.h"
#include "DbConnection.h"
#include "DbQuery.h"
#include "IMAP4MonitorDMUn.h"
#include "SettingsStore.h"
#include "SettingsTree.h"
#include "TestDatabases.h"
#include "TestRepository.h"
#include "tlytools.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

using namespace tly;
using namespace tly::monitors;
using tly::test::RepositoryKind;
using tly::test::TestRepository;

constexpr int kRows = 1000;
const QString kComputer = QStringLiteral("benchhost");

class IdleCheck : public TMonitorCheck {
  public:
    void CheckMonitor() override {}
};

long ResidentBytes() {
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * sysconf(_SC_PAGESIZE);
}

QString Literal(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// One repository with the rows, its settings, and a data module whose
// watchers all exist.
struct Fixture {
    RepositoryKind kind;
    std::unique_ptr<TestRepository> repository;
    std::unique_ptr<TIMAP4MonitorDM> dm;
    double rssPerWatcher = 0;
    QString script;
    int scriptStatements = 0;

    explicit Fixture(RepositoryKind k) : kind(k), repository(TestRepository::Create(k)) {
        Fill();
        WriteSettings();
        dm = std::make_unique<TIMAP4MonitorDM>(
            TWatcherKind{[] { return std::make_unique<IdleCheck>(); }, MonitorIdParameters});
        dm->PrepareConnection();
        const long before = ResidentBytes();
        dm->UpdateMonitors();
        dm->WaitForPolls();
        rssPerWatcher = static_cast<double>(ResidentBytes() - before) / kRows;
        BuildScript();
    }

    void Fill() {
        DbConnection db;
        db.OpenOdbc(repository->OdbcConnectionString());
        db.BeginTrans();
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < kRows; ++i) {
            const QString text = QStringLiteral(
                                     "OP=0,0,,,,0,,,0,0,,imap%1.example.com,INBOX,"
                                     "user%1,pw%1")
                                     .arg(i);
            db.Execute(QStringLiteral("insert into CONNECTIONS (CONNECTION_ID, CONNECTION_TYPE, "
                                      "OBJECT_ID, CONNECTION_NAME, CONNECTION_PARAMETERS, "
                                      "CREATED, CHANGED, CHANGED_BY) values (:ID, 0, :ID, 'c', "
                                      ":P, :NOW, :NOW, 'bench')"),
                       {{"ID", 10000 + i}, {"P", CompressBlobText(text)}, {"NOW", now}});
            db.Execute(QStringLiteral(
                           "insert into EVENT_MONITORS (EVENT_MONITOR_ID, "
                           "EVENT_MONITOR_DESCRIPTION, EVENT_MONITOR_TYPE, ENABLE_EXECUTION, "
                           "CONNECTION_ID, COMPUTER_TO_MONITOR, OBJECT_ID, "
                           "COMPUTER_TO_EXECUTE_ON, APPLICATION_PLATFORM, CREATED, CHANGED, "
                           "CHANGED_BY) values (:ID, 'm', 363, 1, :C, :COMPUTER, 500, 'runner', "
                           "'Windows (32-bit)', :NOW, :NOW, 'bench')"),
                       {{"ID", 1 + i}, {"C", 10000 + i}, {"COMPUTER", kComputer}, {"NOW", now}});
        }
        db.CommitTrans();
    }

    void WriteSettings() {
        QString server;
        if (kind == RepositoryKind::PostgreSQL) {
            auto& pg = tly::test::PostgresTestServer::Shared();
            server = QStringLiteral("bench_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
            tly::test::OdbcTestIni::Instance().AddDataSource(
                tly::test::OdbcTestIni::Scope::User, server,
                tly::test::OdbcTestIni::PostgresDriver(),
                {{"Servername", pg.Host()},
                 {"Port", QString::number(pg.Port())},
                 {"Database", repository->Database()}});
        }
        SettingsStore store;
        store.Batch([&](SettingsWriter& w) {
            using namespace settings;
            const QString name = QStringLiteral("Bench") + QString::number(int(kind));
            w.WriteString(AppPropPath(kRepList_Text), name);
            w.WriteString(RepositoryValuePath(name, kDbType_Text), repository->DatabaseType());
            w.WriteString(RepositoryValuePath(name, kTdServer_Text), server);
            w.WriteString(RepositoryValuePath(name, kUser_Text), repository->User());
            w.WriteString(RepositoryValuePath(name, kRepoPassword_Text), repository->Password());
            w.WriteString(RepositoryValuePath(name, kAccess_Text), repository->Database());
        });
    }

    // The statements of one refresh step, in the order the module runs them.
    void BuildScript() {
        const QString node = QStringLiteral(
                                 "NODE_NAME = %1 and APPLICATION_NAME = %2 and "
                                 "APPLICATION_PLATFORM = 'Windows (32-bit)'")
                                 .arg(Literal(kComputer), Literal(QStringLiteral("BENCH32")));
        script = QStringLiteral("select * from  ID_GENERATOR WHERE 1=2;\n");
        script += QStringLiteral(
                      "update NODE_STATUS set LAST_HART_BEAT = CURRENT_TIMESTAMP "
                      "where %1;\n")
                      .arg(node);
        script += QStringLiteral("select ENABLE_EXECUTION from NODE_STATUS where %1;\n").arg(node);
        for (int i = 0; i < kRows; ++i) {
            script += QStringLiteral(
                          "select count(*) as rec_count from EVENT_MONITORS where "
                          "EVENT_MONITOR_ID = %1 and COMPUTER_TO_MONITOR = %2 and "
                          "APPLICATION_PLATFORM = 'Windows (32-bit)' and "
                          "ENABLE_EXECUTION = 1;\n")
                          .arg(1 + i)
                          .arg(Literal(kComputer));
        }
        script += QStringLiteral(
                      "select * from EVENT_MONITORS where EVENT_MONITOR_TYPE=363 and "
                      "ENABLE_EXECUTION=1 AND COMPUTER_TO_MONITOR = %1 order by "
                      "EVENT_MONITOR_ID;\n")
                      .arg(Literal(kComputer));
        for (int i = 0; i < kRows; ++i) {
            script +=
                QStringLiteral("select * from CONNECTIONS where object_id=%1;\n").arg(10000 + i);
        }
        scriptStatements = 3 + 2 * kRows + 1;
    }

    static Fixture& Get(RepositoryKind kind) {
        static Fixture sqlite(RepositoryKind::Sqlite);
        static Fixture postgres(RepositoryKind::PostgreSQL);
        return kind == RepositoryKind::Sqlite ? sqlite : postgres;
    }
};

void RefreshOurs(benchmark::State& state, RepositoryKind kind) {
    Fixture& f = Fixture::Get(kind);
    const std::uint64_t statements = f.dm->StatementCount();
    for (auto _ : state) {
        if (f.dm->CheckConnection() && !f.dm->StopBatches()) {
            f.dm->UpdateMonitors();
        }
        f.dm->WaitForPolls();
    }
    if (f.dm->MonitorIds().size() != kRows) {
        state.SkipWithError("the watchers are not all there");
    }
    state.counters["statements_per_refresh"] =
        static_cast<double>(f.dm->StatementCount() - statements) / state.iterations();
    state.counters["rss_bytes_per_watcher"] = f.rssPerWatcher;
}

// The memory of the same rows only read and held as values.
double RowMemory(RepositoryKind kind) {
    Fixture& f = Fixture::Get(kind);
    DbConnection db;
    db.OpenOdbc(f.repository->OdbcConnectionString());
    const long before = ResidentBytes();
    std::vector<std::vector<QVariant>> held;
    auto readAll = [&](const QString& sql) {
        DbQuery query(db, sql);
        query.Execute();
        while (query.Next()) {
            std::vector<QVariant> row;
            for (int i = 0; i < query.FieldCount(); ++i) {
                row.push_back(query.Field(i).Value());
            }
            held.push_back(std::move(row));
        }
    };
    readAll(QStringLiteral("select * from EVENT_MONITORS"));
    readAll(QStringLiteral("select * from CONNECTIONS"));
    const long after = ResidentBytes();
    return static_cast<double>(after - before) / kRows;
}

void RefreshReference(benchmark::State& state, RepositoryKind kind) {
    Fixture& f = Fixture::Get(kind);
    auto& server = tly::test::PostgresTestServer::Shared();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refresh.sql"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(f.script.toUtf8());
    file.close();
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        if (kind == RepositoryKind::PostgreSQL) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("PGPASSWORD"), server.Password());
            process.setProcessEnvironment(environment);
            QStringList arguments = server.PsqlArguments(f.repository->Database());
            arguments << QStringLiteral("-f") << path;
            process.start(server.PsqlProgram(), arguments);
        } else {
            process.start(QStringLiteral("sqlite3"),
                          {QStringLiteral("-bail"), f.repository->Database(),
                           QStringLiteral(".read ") + path});
        }
        process.waitForFinished(-1);
        if (process.exitCode() != 0) {
            state.SkipWithError(process.readAllStandardError().constData());
            break;
        }
    }
    state.counters["statements_per_refresh"] = f.scriptStatements;
    state.counters["rss_bytes_per_monitor"] = RowMemory(kind);
}

}  // namespace

int main(int argc, char** argv) {
    // The refresh's pauses are left out: the figure is the repository work.
    qputenv("TESSALY_TIMING_SCALE", "0");
    QCoreApplication app(argc, argv);
    QTemporaryDir settings;
    qputenv("TESSALY_REGISTRY", settings.filePath(QStringLiteral("hklm.reg")).toLocal8Bit());
    tly::StartupOptions options;
    options.programPath = QStringLiteral("/nonexistent/bench");
    options.computerName = kComputer;
    tly::StartupTlyTools(options);
    tly::SetSettingsRoot(tly::settings::kSettingsRoot);
    tly::test::OdbcTestIni::Instance();

    for (const auto& [name, kind, reference] :
         {std::tuple{"MonitorRefresh1000Postgres", RepositoryKind::PostgreSQL, "psql"},
          std::tuple{"MonitorRefresh1000Sqlite", RepositoryKind::Sqlite, "sqlite3"}}) {
        // The framework counts CPU time, which the reference hardly uses in
        // this process; it ends such a figure after five times the minimum
        // time of wall clock. The rate is taken from the wall-clock time.
        const RepositoryKind k = kind;
        benchmark::RegisterBenchmark((std::string(name) + "/ours").c_str(),
                                     [k](benchmark::State& s) { RefreshOurs(s, k); });
        benchmark::RegisterBenchmark((std::string(name) + "/reference:" + reference).c_str(),
                                     [k](benchmark::State& s) { RefreshReference(s, k); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
