// The real tslyhttpwatch under wrk, run by bench/scripts/httpwatch; prints
// one Google Benchmark JSON document with three figures:
//   HTTPQueuedTriggersSqlite/ours: requests for a monitor's URL turned into
//     QUEUE rows (and counted) per second of wall-clock time, from the start
//     of the load to the last row, on an SQLite file repository; against
//     HTTPQueuedTriggersSqlite/reference:sqlite3 INSERTs: the same rows, read
//     back afterwards, written again by the sqlite3 program as plain INSERT
//     statements, one transaction each (the program's own start included);
//   HTTPQueuedTriggersPostgres/ours and /reference:psql INSERTs: the same on
//     PostgreSQL;
//   HTTPWatch400/ours: answers per second for an unknown URL (nothing
//     queued), against HTTPWatch400/reference:nginx return 400 (nginx with a
//     private configuration answering every request with `return 400;`).
// The program runs as a service under the local back end, from a copy in a
// temporary folder, against a fresh repository; both sides of a figure use
// the same database with the same durability settings (the defaults).
//
//   httpwatch_bench [seconds of load per figure, default 10] [sqlite|postgres]
// (the last: that repository kind's figures alone).
#include "BlobText.h"
#include "DbConnection.h"
#include "DbQuery.h"
#include "LocalServiceManager.h"
#include "SettingsStore.h"
#include "SettingsTree.h"
#include "TestDatabases.h"
#include "TestRepository.h"
#include "TlyToolsSVC.h"
#include "tlytools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace tly;
using tly::test::RepositoryKind;
using tly::test::TestRepository;

// Fill stores this name as COMPUTER_TO_MONITOR in the monitor row, and main gives the same name to
// this process and, through TESSALY_COMPUTERNAME, to the programs it starts. The values have to
// stay equal.
const QString kComputer = QStringLiteral("benchhost");
const QString kService = QStringLiteral("TSLYHTTPWATCH32");
// Counted from zero within the comma-separated values after "OP=" in CONNECTION_PARAMETERS. Fill
// writes positions 0 to 38, so the port is the 39th and last value.
constexpr int kPortPosition = 38;
// main sets this once, before the first load. RunWrk uses it both for the length of the load and
// for its own time limit.
int gSeconds = 10;

// Ends the whole benchmark: main catches the exception, prints its text and returns 1. Unwinding
// through a finished Run calls its destructor, which stops the service.
void Fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// Goes to standard error because standard output carries the JSON document.
void Note(const QString& text) {
    std::fprintf(stderr, "httpwatch: %s\n", qPrintable(text));
}

// Binds to port 0 on the loopback address, which makes the kernel choose an unused port, then
// reads the choice back with getsockname. The socket is closed again so that the server started
// later can bind the same number.
int FreePort() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);
    return ntohs(address.sin_port);
}

// Makes one connection attempt and closes it without sending a request, so a probe queues nothing.
// It succeeds once something listens on the loopback port.
bool Accepting(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return ok;
}

// Tests the condition up to 1200 times with a 50 ms pause after each miss, so it gives up after
// about 60 seconds plus the time the tests take. A condition that already holds returns without
// any pause.
void WaitFor(const std::function<bool()>& condition, const QString& what) {
    for (int i = 0; i < 1200; ++i) {
        if (condition()) {
            return;
        }
        QThread::msleep(50);
    }
    Fail(QStringLiteral("timed out waiting for ") + what);
}

struct WrkResult {
    double rate = 0;
    qint64 requests = 0;
    qint64 non2xx = 0;
};

// Runs wrk to its end and picks the figures out of its text report. It serves the trigger URL, the
// unknown URL and nginx alike, since all three are expected to answer with an error status.
WrkResult RunWrk(int port, const QString& target, int threads, int connections) {
    QProcess wrk;
    wrk.start(QStringLiteral("wrk"),
              {QStringLiteral("-t%1").arg(threads), QStringLiteral("-c%1").arg(connections),
               QStringLiteral("-d%1s").arg(gSeconds),
               QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target)});
    // The limit is the load time plus two minutes, 130,000 ms for the default 10 seconds. It is
    // given explicitly because QProcess otherwise waits only 30 seconds, which a longer load would
    // exceed.
    if (!wrk.waitForFinished(gSeconds * 1000 + 120000) || wrk.exitCode() != 0) {
        Fail(QStringLiteral("wrk failed: ") + QString::fromLocal8Bit(wrk.readAllStandardError()));
    }
    const QString out = QString::fromLocal8Bit(wrk.readAllStandardOutput());
    WrkResult result;
    // A pattern that is not found captures an empty string, which converts to 0. A report without
    // a request count therefore ends at the check below instead of passing as a measurement.
    result.requests = QRegularExpression(QStringLiteral("(\\d+) requests in"))
                          .match(out)
                          .captured(1)
                          .toLongLong();
    result.rate = QRegularExpression(QStringLiteral("Requests/sec:\\s*([\\d.]+)"))
                      .match(out)
                      .captured(1)
                      .toDouble();
    // wrk prints this line only when there were such answers; without it the count stays 0.
    result.non2xx = QRegularExpression(QStringLiteral("Non-2xx or 3xx responses: (\\d+)"))
                        .match(out)
                        .captured(1)
                        .toLongLong();
    // Socket errors are only reported, since the request count holds completed answers alone.
    const QString errors =
        QRegularExpression(QStringLiteral("Socket errors:[^\\n]*")).match(out).captured(0);
    if (!errors.isEmpty()) {
        Note(QStringLiteral("port %1: %2").arg(port).arg(errors));
    }
    // A single 2xx or 3xx answer fails the run: 5000 requests with 4999 error answers stop here.
    // Zero requests are tested separately, because 0 equals 0 and would otherwise pass.
    if (result.requests == 0 || result.non2xx != result.requests) {
        Fail(QStringLiteral("not every answer was an error status:\n") + out);
    }
    return result;
}

// Builds one entry in the layout of Google Benchmark's JSON output. The time per item is derived
// from the rate, so 2000 items per second become 500,000 ns. No CPU time is measured here, and
// cpu_time simply repeats the wall-clock value.
QJsonObject Figure(const QString& name, double rate, qint64 items) {
    return {{"name", name},        {"run_name", name},        {"run_type", "iteration"},
            {"iterations", items}, {"real_time", 1e9 / rate}, {"cpu_time", 1e9 / rate},
            {"time_unit", "ns"},   {"items_per_second", rate}};
}

// Turns a value read from the database into SQL text. Null has to be tested first, since its
// string form is empty and would be written as '' instead of NULL. Numbers stay unquoted; other
// values are quoted with inner quotes doubled, so O'Brien becomes 'O''Brien'. Binary columns must
// not come here: ReferenceInserts writes them as hexadecimal.
QString Literal(const QVariant& value) {
    if (value.isNull()) {
        return QStringLiteral("NULL");
    }
    switch (value.typeId()) {
        // Dates get a fixed format that keeps the milliseconds, for example '2024-03-05
        // 07:08:09.010'.
        case QMetaType::QDateTime:
            return QLatin1Char('\'') +
                   value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                   QLatin1Char('\'');
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Double:
            return value.toString();
        default: {
            QString quoted = value.toString();
            quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
            return QLatin1Char('\'') + quoted + QLatin1Char('\'');
        }
    }
}

// One run of the program on one repository kind.
class Run {
  public:
    // Returns only when the service accepts connections, so the measuring methods can start at
    // once. The port is chosen in the initialiser list because Fill writes it into the connection
    // row, and settings and rows are in place before the program is installed and started.
    Run(RepositoryKind kind, const QString& program)
        : kind_(kind), repository_(TestRepository::Create(kind)), port_(FreePort()) {
        if (!folder_.isValid()) {
            Fail(QStringLiteral("no temporary folder"));
        }
        // A child process receives the environment as it is when it starts, so these variables
        // must be set before the installer runs. They also change this process, and the next Run
        // replaces them with paths in its own folder.
        qputenv("TESSALY_REGISTRY", folder_.filePath("hklm.reg").toLocal8Bit());
        qputenv("TESSALY_EVENTLOG", folder_.filePath("events.log").toLocal8Bit());
        qputenv("TESSALY_SERVICES", folder_.filePath("services").toLocal8Bit());
        qputenv("TESSALY_SERVICE_MANAGER", "local");
        WriteSettings();
        Fill();
        QDir().mkpath(folder_.filePath("bin"));
        const QString copy = folder_.filePath("bin/tslyhttpwatch");
        QFile::copy(program, copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess install;
        install.start(copy, {QStringLiteral("/install"), QStringLiteral("/silent")});
        // waitForFinished also returns false when the program could not be started, so a copy that
        // is missing or not executable ends here too.
        if (!install.waitForFinished(60000) || install.exitCode() != 0) {
            Fail(QStringLiteral("installation failed"));
        }
        if (!ServiceStartAndWait(QString(), kService)) {
            Fail(QStringLiteral("the service did not start"));
        }
        // A service that has started need not be listening yet; without this wait the load could
        // meet refused connections.
        WaitFor([this] { return Accepting(port_); }, QStringLiteral("the listener"));
    }
    // Covers the case where a measurement throws before Stop has succeeded. The body runs before
    // the members are destroyed, so the temporary folder and the repository still exist while the
    // service shuts down. The result is ignored because throwing during unwinding would end the
    // process.
    ~Run() {
        if (!stopped_) {
            ServiceStopAndWait(QString(), kService);
        }
    }

    int Port() const { return port_; }

    // Triggers queued per second under wrk.
    double QueuedTriggers(qint64& rows) {
        // Started before wrk, so the start of wrk itself counts as part of the measured time.
        QElapsedTimer clock;
        clock.start();
        const WrkResult wrk = RunWrk(port_, QStringLiteral("/trigger/run"), 2, 8);
        // The rows go on coming while the connections that wrk left answered
        // are queued; the last one ends the measure.
        qint64 last = QueueRows();
        // Remains the end of the measure if no further row appears after this first count.
        qint64 lastChange = clock.nsecsElapsed();
        // Leaves the loop after about two seconds of pauses without a new row; a change starts the
        // quiet period again. That waiting does not lower the rate, because the rate uses
        // lastChange and not the time at which the loop ends.
        for (qint64 quiet = 0; quiet < 2000; quiet += 20) {
            QThread::msleep(20);
            const qint64 now = QueueRows();
            if (now != last) {
                last = now;
                lastChange = clock.nsecsElapsed();
                quiet = 0;
            }
        }
        rows = last;
        const qint64 counted =
            Value(QStringLiteral("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where "
                                 "EVENT_MONITOR_ID = 1"))
                .toLongLong();
        // More rows than answers are allowed, since wrk may stop before it has read the answers to
        // its last requests. With 1000 answers, 1006 rows and a count of 1006 pass, while 999 rows
        // fail. The monitor's own counter must match the rows exactly.
        if (rows < wrk.requests || counted != rows) {
            Fail(QStringLiteral("%1 answers, %2 rows, count %3")
                     .arg(wrk.requests)
                     .arg(rows)
                     .arg(counted));
        }
        Note(QStringLiteral("%1: %2 answers, %3 rows")
                 .arg(repository_->DatabaseType())
                 .arg(wrk.requests)
                 .arg(rows));
        // Nanoseconds are turned into seconds first: 30,000 rows with the last one seen after
        // 12,000,000,000 ns give 2500 rows per second.
        return static_cast<double>(rows) / (static_cast<double>(lastChange) / 1e9);
    }

    // 400 answers per second for an unknown URL.
    double Answers400(qint64& requests) {
        // The queue may still hold the rows of an earlier trigger load, so the check compares with
        // this count and not with zero.
        const qint64 before = QueueRows();
        const WrkResult wrk = RunWrk(port_, QStringLiteral("/nothing/here"), 2, 16);
        if (QueueRows() != before) {
            Fail(QStringLiteral("an unknown URL queued a row"));
        }
        requests = wrk.requests;
        return wrk.rate;
    }

    // The flag is set only after a successful stop, so after a failure the destructor tries once
    // more.
    void Stop() {
        if (!ServiceStopAndWait(QString(), kService)) {
            Fail(QStringLiteral("the service did not stop"));
        }
        stopped_ = true;
    }

    // The queued rows written again as plain INSERTs by the database's own
    // command-line program, after deleting them; rows per second.
    double ReferenceInserts(qint64 rows) {
        // The same list serves the select and the inserts, which keeps values and columns in step.
        // OBJECT_PARAMETERS must stay at index 4, because the loop below treats that index as
        // binary.
        const QString columns = QStringLiteral(
            "QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, OBJECT_PARAMETERS, SUBMITED, STATUS, "
            "LOG_FILE, USE_AGENT, COMPUTER_NAME, EXPECTED_EXECUTION_TIME, OSUSER, "
            "APPLICATION_SUBMITTED, APPLICATION_EXECUTED_PLATFORM");
        QString script;
        {
            // This block reads and deletes the rows and lets go of its connection object before
            // the reference program starts and the clock runs.
            DbConnection db;
            db.OpenOdbc(repository_->OdbcConnectionString());
            DbQuery query(db, QStringLiteral("select ") + columns +
                                  QStringLiteral(" from QUEUE order by QUEUE_ID"));
            query.Execute();
            qint64 read = 0;
            while (query.Next()) {
                QStringList values;
                for (int i = 0; i < query.FieldCount(); ++i) {
                    const QVariant value = query.Field(i).Value();
                    // The binary column is written as a hexadecimal literal in the syntax of each
                    // database: the bytes 4F 50 become '\x4f50' for PostgreSQL and X'4f50' for
                    // SQLite.
                    if (i == 4) {
                        const QString hex = QString::fromLatin1(value.toByteArray().toHex());
                        values << (Postgres() ? QStringLiteral("'\\x%1'").arg(hex)
                                              : QStringLiteral("X'%1'").arg(hex));
                    } else {
                        values << Literal(value);
                    }
                }
                // The script contains no BEGIN, so the database commits after each statement.
                // Wrapping the inserts in one transaction would change what the figure compares.
                script += QStringLiteral("insert into QUEUE (") + columns +
                          QStringLiteral(") values (") + values.join(QStringLiteral(", ")) +
                          QStringLiteral(");\n");
                ++read;
            }
            query.Close();
            // The rate is computed from the caller's row count, so the script must hold exactly
            // that many rows.
            if (read != rows) {
                Fail(QStringLiteral("read %1 rows of %2").arg(read).arg(rows));
            }
            // The script inserts the same QUEUE_ID values again, and the row count at the end
            // assumes that the table was empty.
            db.Execute(QStringLiteral("delete from QUEUE"));
        }
        QProcess process;
        if (Postgres()) {
            auto& server = tly::test::PostgresTestServer::Shared();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // psql takes the password from this variable and does not prompt. Only the child's
            // environment is changed.
            environment.insert(QStringLiteral("PGPASSWORD"), server.Password());
            process.setProcessEnvironment(environment);
        }
        // Encoded before the clock starts, so preparing the script is not charged to the
        // reference.
        const QByteArray bytes = script.toUtf8();
        QElapsedTimer clock;
        clock.start();
        if (Postgres()) {
            auto& server = tly::test::PostgresTestServer::Shared();
            QStringList arguments = server.PsqlArguments(repository_->Database());
            // By default psql continues after a failed statement and still exits with 0. This
            // setting makes the exit code below meaningful, as -bail does for sqlite3.
            arguments << QStringLiteral("-v") << QStringLiteral("ON_ERROR_STOP=1");
            process.start(server.PsqlProgram(), arguments);
        } else {
            process.start(QStringLiteral("sqlite3"),
                          {QStringLiteral("-bail"), repository_->Database()});
        }
        process.waitForStarted();
        process.write(bytes);
        // The end of input is what makes the program finish; without it the unlimited wait below
        // would never return.
        process.closeWriteChannel();
        process.waitForFinished(-1);
        const qint64 elapsed = clock.nsecsElapsed();
        if (process.exitCode() != 0) {
            Fail(QString::fromLocal8Bit(process.readAllStandardError()));
        }
        if (QueueRows() != rows) {
            Fail(QStringLiteral("the reference wrote %1 rows of %2").arg(QueueRows()).arg(rows));
        }
        return static_cast<double>(rows) / (static_cast<double>(elapsed) / 1e9);
    }

  private:
    bool Postgres() const { return kind_ == RepositoryKind::PostgreSQL; }

    // Opens a new connection for each call and returns the first column of the first row. Without
    // a row the result is an invalid QVariant, which converts to 0 in the callers.
    QVariant Value(const QString& sql) {
        DbConnection db;
        db.OpenOdbc(repository_->OdbcConnectionString());
        DbQuery query(db, sql);
        query.Execute();
        QVariant value;
        if (query.Next()) {
            value = query.Field(0).Value();
        }
        query.Close();
        return value;
    }
    qint64 QueueRows() { return Value(QStringLiteral("select count(*) from QUEUE")).toLongLong(); }

    void WriteSettings() {
        QString server;
        if (Postgres()) {
            auto& pg = tly::test::PostgresTestServer::Shared();
            // Each run gets its own data source name, "bench_" followed by 12 hexadecimal digits,
            // so it does not collide with an entry of another run. An SQLite repository leaves it
            // empty and is given by its database name alone.
            server = QStringLiteral("bench_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
            tly::test::OdbcTestIni::Instance().AddDataSource(
                tly::test::OdbcTestIni::Scope::User, server,
                tly::test::OdbcTestIni::PostgresDriver(),
                {{"Servername", pg.Host()},
                 {"Port", QString::number(pg.Port())},
                 {"Database", repository_->Database()}});
        }
        // Must be the same path that the constructor put into TESSALY_REGISTRY for the installed
        // program.
        SettingsStore store(folder_.filePath("hklm.reg"), settings::kSettingsRoot);
        store.Batch([&](SettingsWriter& w) {
            using namespace settings;
            w.WriteString(AppPropPath(kRepList_Text), QStringLiteral("Bench"));
            w.WriteString(AppPropPath(kLogDir_Text), QStringLiteral("/var/log/tessaly"));
            w.WriteString(RepositoryValuePath("Bench", kDbType_Text), repository_->DatabaseType());
            if (Postgres()) {
                w.WriteString(RepositoryValuePath("Bench", kTdServer_Text), server);
                w.WriteString(RepositoryValuePath("Bench", kUser_Text), repository_->User());
                w.WriteString(RepositoryValuePath("Bench", kRepoPassword_Text),
                              repository_->Password());
            } else {
                w.WriteString(RepositoryValuePath("Bench", kAccess_Text), repository_->Database());
            }
        });
    }

    // Creates one monitor and what it refers to: monitor 1 points to connection 60, which holds
    // the port, and to object 500. QueuedTriggers reads the execution count of that same monitor
    // by its id.
    void Fill() {
        DbConnection db;
        db.OpenOdbc(repository_->OdbcConnectionString());
        const QDateTime now = QDateTime::currentDateTime();
        db.Execute(
            QStringLiteral("insert into OBJECTS_TREE (OBJECT_ID, PARENT_ID, NAME, "
                           "OBJECT_TYPE) values (500, 1, 'Nightly load', 300)"));
        db.Execute(QStringLiteral("insert into OBJECTS (OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, "
                                  "CREATED, CHANGED, CHANGED_BY) values (500, 300, 'Nightly "
                                  "load', :NOW, :NOW, 'bench')"),
                   {{"NOW", now}});
        // Gives 38 zeros followed by the port, so port 40123 is stored as "OP=0,0,...,0,40123".
        QStringList items;
        for (int p = 0; p <= kPortPosition; ++p) {
            items << (p == kPortPosition ? QString::number(port_) : QStringLiteral("0"));
        }
        // Text positions hold "0" as well: the parser takes it as text.
        db.Execute(QStringLiteral("insert into CONNECTIONS (CONNECTION_ID, CONNECTION_TYPE, "
                                  "OBJECT_ID, CONNECTION_NAME, CONNECTION_PARAMETERS, CREATED, "
                                  "CHANGED, CHANGED_BY) values (60, 0, 60, 'http', :P, :NOW, "
                                  ":NOW, 'bench')"),
                   {{"P", CompressBlobText(QStringLiteral("OP=") + items.join(QLatin1Char(',')))},
                    {"NOW", now}});
        // The third value of the parameters is the URL that QueuedTriggers requests, written here
        // without the leading slash. Both places have to change together.
        db.Execute(QStringLiteral(
                       "insert into EVENT_MONITORS (EVENT_MONITOR_ID, EVENT_MONITOR_DESCRIPTION, "
                       "EVENT_MONITOR_TYPE, ENABLE_EXECUTION, CONNECTION_ID, COMPUTER_TO_MONITOR, "
                       "EVENT_MONITOR_PARAMETERS, OBJECT_ID, COMPUTER_TO_EXECUTE_ON, "
                       "APPLICATION_PLATFORM, EXPECTED_EXECUTION_TIME, CREATED, CHANGED, "
                       "CHANGED_BY) values (1, 'm', 383, 1, 60, :COMPUTER, :PARAMETERS, 500, "
                       "'runner', 'Windows (32-bit)', :NOW, :NOW, :NOW, 'bench')"),
                   {{"COMPUTER", kComputer},
                    {"PARAMETERS", CompressBlobText(QStringLiteral("x,y,trigger/run"))},
                    {"NOW", now}});
    }

    RepositoryKind kind_;
    QTemporaryDir folder_;
    std::unique_ptr<TestRepository> repository_;
    // Chosen once per run and shared by the connection row, the readiness probe and both loads.
    int port_;
    bool stopped_ = false;
};

// A template in which %1 is the temporary folder and %2 the port. Every path lies in that folder,
// so no system directory is written. "daemon off" keeps nginx a direct child, which lets Nginx400
// end it through its QProcess.
const char kNginxConf[] = R"(daemon off;
master_process on;
worker_processes 2;
pid %1/nginx.pid;
error_log %1/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    server {
        listen 127.0.0.1:%2;
        location / { return 400; }
    }
}
)";

double Nginx400(qint64& requests) {
    QTemporaryDir folder;
    // QTemporaryDir creates the folder for its owner alone. When nginx is started as root its
    // workers run under another account, which needs to read and enter the folder.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                             QFile::ExeGroup);
    const int port = FreePort();
    QFile conf(folder.filePath("nginx.conf"));
    conf.open(QIODevice::WriteOnly);
    // Each arg call replaces every occurrence of the lowest remaining marker, so the first fills
    // in the folder everywhere and the second the port.
    conf.write(QString::fromLatin1(kNginxConf).arg(folder.path()).arg(port).toUtf8());
    conf.close();
    QProcess nginx;
    // The full path is tried first because /usr/sbin is often not in an ordinary user's PATH. The
    // -e option also catches errors that nginx reports before it has read the configuration.
    nginx.start(QFile::exists("/usr/sbin/nginx") ? QStringLiteral("/usr/sbin/nginx")
                                                 : QStringLiteral("nginx"),
                {QStringLiteral("-p"), folder.path(), QStringLiteral("-c"), conf.fileName(),
                 QStringLiteral("-e"), folder.filePath("error.log")});
    WaitFor([&] { return Accepting(port); }, QStringLiteral("nginx"));
    // Path, threads and connections must equal those in Answers400, or the two HTTPWatch400
    // figures are not comparable.
    const WrkResult wrk = RunWrk(port, QStringLiteral("/nothing/here"), 2, 16);
    nginx.terminate();
    if (!nginx.waitForFinished(20000)) {
        nginx.kill();
        nginx.waitForFinished();
    }
    requests = wrk.requests;
    return wrk.rate;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<RepositoryKind> kinds{RepositoryKind::Sqlite, RepositoryKind::PostgreSQL};
    if (argc > 1) {
        // Text that is not a number converts to 0 and is rejected by the check below together with
        // zero and negative values.
        gSeconds = QString::fromLocal8Bit(argv[1]).toInt();
        const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
        if (gSeconds <= 0 || argc > 3 ||
            (argc > 2 && only != QLatin1String("sqlite") && only != QLatin1String("postgres"))) {
            std::fprintf(stderr, "usage: httpwatch_bench [seconds] [sqlite|postgres]\n");
            return 2;
        }
        if (!only.isEmpty()) {
            kinds = {only == QLatin1String("sqlite") ? RepositoryKind::Sqlite
                                                     : RepositoryKind::PostgreSQL};
        }
    }
    tly::StartupOptions options;
    options.programPath = QStringLiteral("/nonexistent/httpwatch_bench");
    // Names the computer for this process only; the environment variable set after the startup
    // call carries the name to the started programs.
    options.computerName = kComputer;
    tly::StartupTlyTools(options);
    qputenv("TESSALY_COMPUTERNAME", kComputer.toLocal8Bit());
    tly::test::OdbcTestIni::Instance();

    QJsonArray benchmarks;
    try {
        for (const RepositoryKind kind : kinds) {
            const QString name = kind == RepositoryKind::PostgreSQL
                                     ? QStringLiteral("HTTPQueuedTriggersPostgres")
                                     : QStringLiteral("HTTPQueuedTriggersSqlite");
            // TSLYHTTPWATCH must be defined by the build as a string literal holding the path of
            // the program to copy.
            Run run(kind, QStringLiteral(TSLYHTTPWATCH));
            qint64 rows = 0;
            const double ours = run.QueuedTriggers(rows);
            // These figures are taken in the SQLite run alone, so choosing "postgres" leaves them
            // out. They must come before Stop, since the service has to answer. The variable
            // requests is reused by Nginx400 after the first figure has taken its value.
            if (kind == RepositoryKind::Sqlite) {
                qint64 requests = 0;
                const double answers = run.Answers400(requests);
                benchmarks.append(Figure(QStringLiteral("HTTPWatch400/ours"), answers, requests));
                const double reference = Nginx400(requests);
                benchmarks.append(Figure(QStringLiteral("HTTPWatch400/reference:nginx return 400"),
                                         reference, requests));
            }
            // With the service stopped, nothing else writes to QUEUE while its rows are read,
            // deleted, written again and counted.
            run.Stop();
            const double reference = run.ReferenceInserts(rows);
            benchmarks.append(Figure(name + QStringLiteral("/ours"), ours, rows));
            benchmarks.append(Figure(name + (kind == RepositoryKind::PostgreSQL
                                                 ? QStringLiteral("/reference:psql INSERTs")
                                                 : QStringLiteral("/reference:sqlite3 INSERTs")),
                                     reference, rows));
        }
    } catch (const std::exception& error) {
        // A failure in any run prints no JSON at all, even when earlier figures were complete.
        std::fprintf(stderr, "httpwatch: %s\n", error.what());
        return 1;
    }
    QJsonObject document{
        {"context", QJsonObject{{"wrk", QStringLiteral("%1 s per figure").arg(gSeconds)}}},
        {"benchmarks", benchmarks}};
    std::fwrite(QJsonDocument(document).toJson().constData(), 1,
                static_cast<size_t>(QJsonDocument(document).toJson().size()), stdout);
    return 0;
}
