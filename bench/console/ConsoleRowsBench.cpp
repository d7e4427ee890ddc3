// What one run-list request costs inside the console, on a PostgreSQL
// repository with 3,000 runs of one day in QUEUE_HISTORY (the run list's
// 15 fields):
//   FetchRows: the run list's statement read through DbQuery as the run
//     list reads it (time stamps as dates and times of day, values seen in
//     place), every field of every row (rows per second);
//     reference: the PostgreSQL ODBC driver alone, the least any reader
//     through it can spend: the same statement on the same connection,
//     columns bound to arrays of 512 rows, every row fetched, no value
//     converted further (the ceiling of FetchRows).
//   FetchRowsDriverOnly: that driver alone, beside the same statement as
//     "COPY (...) TO STDOUT" in one psql session, timed until psql has
//     written every row (what the driver costs beside the database's own
//     client).
//   RunListTable: the same rows read and written as the run list's result
//     table (TExecutionLogPages::GetExecutionLog, rows per second);
//     reference: the driver alone, as for FetchRows (what writing the page
//     adds to reading it).
//   RunListTableVsPsql: the same, beside the same statement in one psql
//     session printing an HTML table ("\pset format html").
//   Dashboard: the dashboard's 14 statements and its template filled
//     (TDashboardPage::Fill, pages per second) on 1,000,000 history rows;
//     reference: the same statements in one psql session.
// Both sides run one request at a time, as the console does. Each figure is
// the median of 7 repetitions, and the repetitions of all figures run in a
// random order, so that a burst of other work on the machine meets ours and
// the references alike (flags given on the command line take precedence).
#include "BenchReading.h"
#include "Clock.h"
#include "ConsoleStatements.h"
#include "DashboardPage.h"
#include "DateLinks.h"
#include "DbConnection.h"
#include "DbQuery.h"
#include "ExecutionLogPages.h"
#include "LogFolder.h"
#include "PageTemplate.h"
#include "PlatformTexts.h"
#include "TestDatabases.h"
#include "TestRepository.h"
#include "tlytools.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tly;
using namespace tly::console;
using tly::bench::WithLiterals;

constexpr int kDayRows = 3000;
constexpr int kHistoryRows = 1000000;

const QDate kDay(2024, 5, 14);
const QDateTime kNow(QDate(2024, 5, 15), QTime(10, 0));

TRunListRequest DayRequest() {
    TRunListRequest r;
    r.startDate = GetSD(kDay);
    r.endDate = DayEnd(kDay);
    r.status = QStringLiteral("A");
    r.objectId = TRunListRequest::kAnyObject;
    return r;
}

DbParams RunListParams() {
    const TRunListRequest r = DayRequest();
    return {{QStringLiteral("StartDate"), r.startDate}, {QStringLiteral("EndDate"), r.endDate},
            {QStringLiteral("STATUS1"), r.status},      {QStringLiteral("STATUS2"), r.status},
            {QStringLiteral("OBJECT_ID1"), r.objectId}, {QStringLiteral("OBJECT_ID2"), r.objectId}};
}

QString DashboardStatements() {
    const QDate today = kNow.date();
    const std::pair<QDate, QDate> periods[] = {{today, today},
                                               {today.addDays(-1), today.addDays(-1)},
                                               {ThisWeekStart(today), today},
                                               {ThisMonthStart(today), today}};
    QString sql;
    for (const auto& [first, last] : periods) {
        for (const char* status : {"C", "E"}) {
            sql += WithLiterals(kQStatisticsSql,
                                {{QStringLiteral("StartDate"), GetSD(first)},
                                 {QStringLiteral("EndDate"), DayEnd(last)},
                                 {QStringLiteral("STATUS"), QString::fromLatin1(status)}}) +
                   QStringLiteral(";\n");
        }
    }
    for (const char* status : {"R", "P"}) {
        sql += WithLiterals(kQASSql, {{QStringLiteral("STATUS"), QString::fromLatin1(status)}}) +
               QStringLiteral(";\n");
    }
    for (int enabled : {1, 0}) {
        sql += WithLiterals(kSSql, {{QStringLiteral("ENABLE_EXECUTION"), enabled}}) +
               QStringLiteral(";\n");
    }
    sql += WithLiterals(kToBeExecutedSql, {{QStringLiteral("START_AT"), kNow}}) +
           QStringLiteral(";\n");
    sql += WithLiterals(kAgentStatusSql,
                        {{QStringLiteral("APPLICATION_NAME"), QStringLiteral("TSLYAGENT32")},
                         {QStringLiteral("COMPUTER_NAME"), ComputerName()},
                         {QStringLiteral("APPLICATION_PLATFORM"), kApplicationPlatform}}) +
           QStringLiteral(";\n");
    return sql;
}

// One psql session that runs a script per request and waits for its end.
class PsqlSession {
  public:
    explicit PsqlSession(const QString& database) {
        auto& server = tly::test::PostgresTestServer::Shared();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSWORD"), server.Password());
        psql_.setProcessEnvironment(environment);
        psql_.start(server.PsqlProgram(), server.PsqlArguments(database));
        if (!psql_.waitForStarted(30000)) {
            throw std::runtime_error("cannot start psql");
        }
    }
    ~PsqlSession() {
        psql_.closeWriteChannel();
        if (!psql_.waitForFinished(30000)) {
            psql_.kill();
            psql_.waitForFinished();
        }
    }
    // Runs the script; returns the number of bytes psql printed.
    qint64 Run(const QByteArray& script) {
        psql_.write(script + "\\echo __END__\n");
        QByteArray tail;
        qint64 total = 0;
        while (!tail.endsWith("__END__\n")) {
            if (!psql_.waitForReadyRead(600000)) {
                throw std::runtime_error("psql did not answer");
            }
            const QByteArray chunk = psql_.readAllStandardOutput();
            total += chunk.size();
            tail = (tail + chunk).right(64);
        }
        return total;
    }

  private:
    QProcess psql_;
};

class Fixture {
  public:
    Fixture() {
        tly::test::OdbcTestIni::Instance();
        StartupOptions options;
        options.computerName = QStringLiteral("BENCHNODE");
        StartupTlyTools(options);
        repository_ = tly::test::TestRepository::Create(tly::test::RepositoryKind::PostgreSQL);
        // kDayRows runs on kDay, the rest spread over the year before it.
        const QString sql =
            QStringLiteral(
                "insert into QUEUE_HISTORY (QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, "
                "SUBMITED, STARTED, FINISHED, STATUS, LOG_FILE, ABORT_EXECUTION, USE_AGENT, "
                "COMPUTER_NAME, OSUSER, APPLICATION_SUBMITTED, APPLICATION_EXECUTED, "
                "APPLICATION_EXECUTED_PLATFORM) "
                "select g, 1 + g % 500, 300, 'Package ' || (1 + g % 500), s, s, "
                "s + make_interval(secs => 5 + g % 600), case when g % 10 = 0 then 'E' else 'C' "
                "end, '/var/log/tessaly/Package_' || g || '.log', 0, 1, 'NODE' || (g % 4), 'etl', "
                "'TslyFtpWatch32', 'TslyAgent32', 'Windows (32-bit)' from (select g, case when g "
                "<= %3 then timestamp '%1 00:00:00' + make_interval(secs => g * 86399.0 / %3) "
                "else timestamp '%1 00:00:00' - make_interval(secs => (g - %3) * 31.536) end as "
                "s from generate_series(1, %2) g) t;\n"
                // Vacuumed as well, so that no autovacuum of the fresh rows
                // (nor the first readers setting their hint bits) runs
                // while the figures are measured.
                "vacuum analyze;\n")
                .arg(kDay.toString(QStringLiteral("yyyy-MM-dd")))
                .arg(kHistoryRows)
                .arg(kDayRows);
        tly::test::PostgresTestServer::Shared().Psql(repository_->Database(), sql);
        DataAccessOptions access;
        access.planEachExecution = true;  // as the console opens it
        connection_.OpenOdbc(repository_->OdbcConnectionString(), access);
        psql_ = std::make_unique<PsqlSession>(repository_->Database());
    }

    DbConnection& Connection() { return connection_; }
    PsqlSession& Psql() { return *psql_; }

  private:
    std::unique_ptr<tly::test::TestRepository> repository_;
    DbConnection connection_;
    std::unique_ptr<PsqlSession> psql_;
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

void FetchRowsOurs(benchmark::State& state) {
    DbConnection& connection = TheFixture().Connection();
    DbQuery q(connection, kExecutionLogSql);
    q.Statement().SetWallClockTimeStamps(true);  // as the run list reads
    q.SetParams(RunListParams());
    qint64 rows = 0;
    for (auto _ : state) {
        q.Execute();
        while (q.NextInPlace()) {
            for (int i = 0; i < q.FieldCount(); ++i) {
                benchmark::DoNotOptimize(q.ValueRef(i));
            }
            ++rows;
        }
        q.Close();
    }
    state.SetItemsProcessed(rows);
}

void FetchRowsDriverOnly(benchmark::State& state) {
    tly::bench::TDriverOnlyReader reader(TheFixture().Connection(),
                                         WithLiterals(kExecutionLogSql, RunListParams()));
    qint64 rows = 0;
    for (auto _ : state) {
        rows += reader.ReadAll();
    }
    state.SetItemsProcessed(rows);
}

void FetchRowsPsql(benchmark::State& state) {
    const QByteArray script =
        (QStringLiteral("\\copy (") + WithLiterals(kExecutionLogSql, RunListParams()) +
         QStringLiteral(") to stdout\n"))
            .toUtf8();
    PsqlSession& psql = TheFixture().Psql();
    for (auto _ : state) {
        benchmark::DoNotOptimize(psql.Run(script));
    }
    state.SetItemsProcessed(state.iterations() * kDayRows);
}

void RunListTableOurs(benchmark::State& state) {
    DbConnection& connection = TheFixture().Connection();
    TExecutionLogPages pages(connection, kNow, TLogFolder(QString()));
    const TRunListRequest request = DayRequest();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pages.GetExecutionLog(request));
    }
    state.SetItemsProcessed(state.iterations() * kDayRows);
}

void RunListTablePsql(benchmark::State& state) {
    const QByteArray script =
        (QStringLiteral("\\pset format html\n") + WithLiterals(kExecutionLogSql, RunListParams()) +
         QStringLiteral(";\n\\pset format aligned\n"))
            .toUtf8();
    PsqlSession& psql = TheFixture().Psql();
    for (auto _ : state) {
        benchmark::DoNotOptimize(psql.Run(script));
    }
    state.SetItemsProcessed(state.iterations() * kDayRows);
}

void DashboardOurs(benchmark::State& state) {
    DbConnection& connection = TheFixture().Connection();
    const TPageTemplate page = TPageTemplate::Load(QStringLiteral(TESSALY_CONSOLE_HTML_DIR) +
                                                   QStringLiteral("/index.html"));
    for (auto _ : state) {
        TPageTemplate filled = page;
        TDashboardPage(connection, kNow).Fill(filled, true, QStringLiteral("1.0.0"));
        benchmark::DoNotOptimize(filled.Text());
    }
    state.SetItemsProcessed(state.iterations());
}

void DashboardPsql(benchmark::State& state) {
    const QByteArray script = DashboardStatements().toUtf8();
    PsqlSession& psql = TheFixture().Psql();
    for (auto _ : state) {
        benchmark::DoNotOptimize(psql.Run(script));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(FetchRowsOurs)->Name("FetchRows/ours")->UseRealTime();
BENCHMARK(FetchRowsDriverOnly)
    ->Name("FetchRows/reference:the ODBC driver alone, same statement, one connection")
    ->UseRealTime();
BENCHMARK(FetchRowsDriverOnly)->Name("FetchRowsDriverOnly/ours")->UseRealTime();
BENCHMARK(FetchRowsPsql)
    ->Name("FetchRowsDriverOnly/reference:psql COPY TO STDOUT, one session")
    ->UseRealTime();
BENCHMARK(RunListTableOurs)->Name("RunListTable/ours")->UseRealTime();
BENCHMARK(FetchRowsDriverOnly)
    ->Name("RunListTable/reference:the ODBC driver alone, same statement, one connection")
    ->UseRealTime();
BENCHMARK(RunListTableOurs)->Name("RunListTableVsPsql/ours")->UseRealTime();
BENCHMARK(RunListTablePsql)
    ->Name("RunListTableVsPsql/reference:psql HTML table, one session")
    ->UseRealTime();
BENCHMARK(DashboardOurs)->Name("Dashboard/ours")->UseRealTime();
BENCHMARK(DashboardPsql)
    ->Name("Dashboard/reference:psql, same statements, one session")
    ->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Repetitions in a random order, unless the command line says otherwise
    // (its flags come later, and the later flag holds).
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=7";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleaving, aggregatesOnly});
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
