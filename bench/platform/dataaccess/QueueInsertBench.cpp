// Rows per second of a QUEUE-like insert (14 columns: ids, time stamps with
// milliseconds, texts and a compressed parameter blob, one autocommitted
// statement per row):
//   QueueInsertPostgres: through the data-access layer (one prepared
//     statement, bound parameters) against the same rows as literal INSERT
//     statements run by psql;
//   QueueInsertSqlite: the same through the SQLite ODBC driver against the
//     sqlite3 program, both with synchronous=OFF (so that the figure shows
//     the work of the two clients, not the disk's flushes).
// Both sides of a figure write to the same database in the same run; the
// reference's time includes starting its program once per batch. The work
// happens largely in other processes (the server, psql, sqlite3), so the
// rate is rows per second of wall-clock time, measured around the inserts
// only (the framework stops a figure after a few seconds of wall-clock time).
#include "BlobText.h"
#include "DbConnection.h"
#include "DbQuery.h"
#include "TestDatabases.h"
#include "tlytools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using tly::DbConnection;
using tly::DbQuery;

// Both sides of a figure take their rows from NextBatch, so one iteration means this many rows on
// either side.
constexpr int kRowsPerBatch = 500;

using Clock = std::chrono::steady_clock;

// Uses the time the caller added up around its inserts, not the framework's own timer. Four
// iterations in 2 seconds give 4 * 500 / 2 = 1000 rows per second. The counter is a plain number,
// so the framework prints it without dividing by time again.
void ReportRate(benchmark::State& state, Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.counters["items_per_second"] =
        seconds > 0 ? static_cast<double>(state.iterations()) * kRowsPerBatch / seconds : 0.0;
}

// Holds the six columns that differ from row to row. The other eight are constants written out in
// both BindRow and LiteralStatement, and must be changed in both together, or the two sides no
// longer insert the same data.
struct QueueRow {
    int queueId;
    QDateTime submitted;
    QDateTime expected;
    QString logFile;
    QString objectName;
    QByteArray parameters;
};

// The row depends on the id alone, so a given id yields the same values on either side. Id 51 is
// submitted 51 * 37 = 1887 ms after the base, at 08:00:01.887, is expected one minute later and is
// named "Nightly load 1".
QueueRow MakeRow(int id) {
    const QDateTime base(QDate(2024, 6, 1), QTime(8, 0), Qt::LocalTime);
    return {id,
            base.addMSecs(id * 37LL),
            base.addMSecs(id * 37LL + 60000),
            QStringLiteral("/var/log/tessaly/Package_%1.log").arg(id),
            QStringLiteral("Nightly load %1").arg(id % 50),
            tly::CompressBlobText(QStringLiteral("<Monitor ID>=%1,<FTP Monitor File Name>=/in/"
                                                 "file_%1.csv,<FTP Monitor Modification Date>="
                                                 "2024-06-01 08:00:00")
                                      .arg(id))};
}

// The dialects differ in two types only. The (3) makes PostgreSQL keep milliseconds. The text has
// no closing semicolon; the callers add it.
QString CreateTable(bool postgres) {
    return QStringLiteral(
               "create table queue (queue_id numeric(28) primary key, object_id numeric(28), "
               "object_type numeric(28), submited %1, expected_execution_time %1, status "
               "varchar(1), log_file varchar(255), osuser varchar(30), object_name varchar(80), "
               "computer_name varchar(64), application_submitted varchar(64), "
               "application_executed_platform varchar(30), object_parameters %2, use_agent "
               "integer)")
        .arg(postgres ? "timestamp(3)" : "timestamp", postgres ? "bytea" : "blob");
}

// The placeholder names have to match the keys in BindRow, which leaves out the colon.
const QString kInsert = QStringLiteral(
    "insert into queue (queue_id, object_id, object_type, submited, expected_execution_time, "
    "status, log_file, osuser, object_name, computer_name, application_submitted, "
    "application_executed_platform, object_parameters, use_agent) values (:QUEUE_ID, "
    ":OBJECT_ID, :OBJECT_TYPE, :SUBMITED, :EXPECTED_EXECUTION_TIME, :STATUS, :LOG_FILE, "
    ":OSUSER, :OBJECT_NAME, :COMPUTER_NAME, :APPLICATION_SUBMITTED, "
    ":APPLICATION_EXECUTED_PLATFORM, :OBJECT_PARAMETERS, :USE_AGENT)");

// Doubles each single quote, as SQL requires inside a literal: it's becomes 'it''s'.
QString Literal(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString LiteralStatement(const QueueRow& row, bool postgres) {
    // The bytes 01 AB become '\x01ab' for PostgreSQL and X'01ab' for SQLite.
    const QString blob =
        postgres ? QStringLiteral("'\\x%1'").arg(QString::fromLatin1(row.parameters.toHex()))
                 : QStringLiteral("X'%1'").arg(QString::fromLatin1(row.parameters.toHex()));
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    // The first arg call fills %1 with the id. The second passes five strings at once, which fills
    // %2 to %6 in a single pass, so a percent sign followed by a digit inside one of the texts is
    // not taken for a place marker.
    return QStringLiteral(
               "insert into queue (queue_id, object_id, object_type, submited, "
               "expected_execution_time, status, log_file, osuser, object_name, "
               "computer_name, application_submitted, application_executed_platform, "
               "object_parameters, use_agent) values (%1, 4711, 3, %2, %3, 'P', %4, "
               "'svc-tessaly', %5, 'NODE01', 'tslyftpwatch32', 'Windows (32-bit)', "
               "%6, 1);\n")
        .arg(row.queueId)
        .arg(Literal(row.submitted.toString(format)), Literal(row.expected.toString(format)),
             Literal(row.logFile), Literal(row.objectName), blob);
}

void BindRow(DbQuery& insert, const QueueRow& row) {
    insert.SetParams({{"QUEUE_ID", row.queueId},
                      {"OBJECT_ID", 4711},
                      {"OBJECT_TYPE", 3},
                      {"SUBMITED", row.submitted},
                      {"EXPECTED_EXECUTION_TIME", row.expected},
                      {"STATUS", QStringLiteral("P")},
                      {"LOG_FILE", row.logFile},
                      {"OSUSER", QStringLiteral("svc-tessaly")},
                      {"OBJECT_NAME", row.objectName},
                      {"COMPUTER_NAME", QStringLiteral("NODE01")},
                      {"APPLICATION_SUBMITTED", QStringLiteral("tslyftpwatch32")},
                      {"APPLICATION_EXECUTED_PLATFORM", QStringLiteral("Windows (32-bit)")},
                      {"OBJECT_PARAMETERS", row.parameters},
                      {"USE_AGENT", 1}});
}

// The databases of the run, made on first use.
struct Databases {
    QString postgresConnection;
    QString postgresDatabase;
    std::unique_ptr<tly::test::SqliteTestFile> sqlite;
    // Shared by all figures and never reset. The tables are not emptied between runs and queue_id
    // is the primary key, so a repeated id would make the insert fail.
    int nextId = 1;

    // Built at the first call, which comes from a running figure and so after the set-up in main.
    static Databases& Get() {
        static Databases databases;
        return databases;
    }

  private:
    // Prepares both databases whichever figure asks first, so a run limited to the SQLite figures
    // needs the PostgreSQL server too.
    Databases() {
        auto& server = tly::test::PostgresTestServer::Shared();
        postgresDatabase = server.CreateDatabase(QStringLiteral("bench"));
        postgresConnection = server.OdbcConnectionString(postgresDatabase);
        server.Psql(postgresDatabase, CreateTable(true) + QLatin1Char(';'));
        sqlite = std::make_unique<tly::test::SqliteTestFile>();
        sqlite->Sql(CreateTable(false) + QLatin1Char(';'));
    }
};

// Uses up 500 ids per call: 1 to 500, then 501 to 1000. Callers run it with the timer paused,
// which keeps building the rows and compressing their blobs out of the figure.
std::vector<QueueRow> NextBatch() {
    std::vector<QueueRow> rows;
    for (int i = 0; i < kRowsPerBatch; ++i) {
        rows.push_back(MakeRow(Databases::Get().nextId++));
    }
    return rows;
}

void InsertOurs(benchmark::State& state, bool postgres) {
    Databases& databases = Databases::Get();
    DbConnection connection;
    connection.OpenOdbc(postgres ? databases.postgresConnection
                                 : databases.sqlite->OdbcConnectionString() +
                                       QStringLiteral(";SyncPragma=OFF"));
    // Made once, before the loop, so that the batches share one statement and only binding and
    // executing are repeated.
    DbQuery insert(connection, kInsert);
    Clock::duration elapsed{};
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<QueueRow> rows = NextBatch();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        for (const QueueRow& row : rows) {
            BindRow(insert, row);
            insert.Execute();
        }
        elapsed += Clock::now() - start;
    }
    ReportRate(state, elapsed);
}

void InsertReference(benchmark::State& state, bool postgres) {
    Databases& databases = Databases::Get();
    auto& server = tly::test::PostgresTestServer::Shared();
    Clock::duration elapsed{};
    for (auto _ : state) {
        state.PauseTiming();
        // The setting lasts only as long as a connection, and each batch starts a new sqlite3, so
        // every script has to begin with it.
        QString script = postgres ? QString() : QStringLiteral("PRAGMA synchronous=OFF;\n");
        for (const QueueRow& row : NextBatch()) {
            script += LiteralStatement(row, postgres);
        }
        const QByteArray bytes = script.toUtf8();
        QProcess process;
        if (postgres) {
            // Starts from a copy of the current environment because the set given to the process
            // replaces the inherited one, including PATH.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("PGPASSWORD"), server.Password());
            process.setProcessEnvironment(environment);
        }
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        if (postgres) {
            process.start(server.PsqlProgram(), server.PsqlArguments(databases.postgresDatabase));
        } else {
            process.start(QStringLiteral("sqlite3"),
                          {QStringLiteral("-bail"), databases.sqlite->Path()});
        }
        process.waitForStarted();
        process.write(bytes);
        // The end of input tells the program that the script is complete. Without it the program
        // would go on reading and the unlimited wait below would not return.
        process.closeWriteChannel();
        // The -1 lifts the default limit of 30 seconds, which a slow batch could exceed.
        process.waitForFinished(-1);
        elapsed += Clock::now() - start;
        if (process.exitCode() != 0) {
            // SkipWithError marks the figure as failed but does not leave the loop, hence the
            // break.
            state.SkipWithError(process.readAllStandardError().constData());
            break;
        }
    }
    ReportRate(state, elapsed);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tly::StartupOptions options;
    options.programPath = QStringLiteral("/nonexistent/bench_dataaccess");
    tly::StartupTlyTools(options);
    tly::test::OdbcTestIni::Instance();

    // The flag selects the database: true for PostgreSQL, false for SQLite. The unit applies to
    // the time shown per batch, not to the rows per second.
    benchmark::RegisterBenchmark("QueueInsertPostgres/ours", [](benchmark::State& s) {
        InsertOurs(s, true);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("QueueInsertPostgres/reference:psql", [](benchmark::State& s) {
        InsertReference(s, true);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("QueueInsertSqlite/ours", [](benchmark::State& s) {
        InsertOurs(s, false);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("QueueInsertSqlite/reference:sqlite3", [](benchmark::State& s) {
        InsertReference(s, false);
    })->Unit(benchmark::kMillisecond);

    // Removes the options it recognises from argv. Whatever remains is reported as unknown and
    // ends the program before a figure has created the databases.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
