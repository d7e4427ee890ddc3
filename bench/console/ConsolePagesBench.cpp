// Latency of the console's dashboard and run list under 8 concurrent
// clients, on a PostgreSQL repository with 1,000,000 QUEUE_HISTORY rows
// (a year of runs, about 2,700 a day) and 200 QUEUE rows:
//   DashboardP50, DashboardP99: GET /index.html (14 statements a page);
//   RunListP50, RunListP99: GET /showexecutionlog.html of yesterday (one
//     statement, about 2,700 rows written as a result table).
// ours: a console data module with every page, answering HTTP on loopback,
//   8 clients with a login each, each reading whole answers (TPageClient);
// reference of the dashboard: the same statements, parameters written as
//   literals, in 8 concurrent psql sessions; a request is the statements of
//   one page sent at once, timed until psql has printed all their rows;
// reference of the run list: the ODBC driver alone (as FetchRowsDriverOnly
//   of bench_console_rows reads) in 8 threads, each on a connection of its
//   own, reading the same statement: the ceiling of 8 parallel run lists;
//   beside it, for information, the same 8 psql sessions (RunListVsPsql).
// Each figure is the percentile of its samples (8 clients x 25 requests,
// in 5 rounds of 5 after 2 warm-up requests each; the rounds of ours and of
// the references take turns, so that a burst of other work on the machine
// meets both sides alike), reported as its inverse (requests per
// second at that latency), so the ratio is the reference's latency over
// ours: below 1, the console is slower than psql. The console answers
// requests side by side (a repository connection per listener thread, from
// its pool), as the psql sessions run side by side.
#include "BenchReading.h"
#include "Clock.h"
#include "ConsolePages.h"
#include "ConsoleStatements.h"
#include "ConsoleTestSupport.h"
#include "DateLinks.h"
#include "MCDMUn.h"
#include "PlatformTexts.h"
#include "TestDatabases.h"
#include "TestRepository.h"
#include "tlytools.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace tly;
using namespace tly::console;
using Clock = std::chrono::steady_clock;
using tly::bench::WithLiterals;

constexpr int kClients = 8;
constexpr int kWarmUp = 2;
constexpr int kRounds = 5;
constexpr int kRequests = 5;  // a round's, per client
constexpr int kHistoryRows = 1000000;

struct Sample {
    std::vector<double> seconds;
    double Percentile(double p) const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const size_t index =
            std::min(sorted.size() - 1, static_cast<size_t>(p * double(sorted.size() - 1) + 0.5));
        return sorted[index];
    }
};

// The statements of the dashboard, as its page runs them.
QString DashboardStatements(const QDateTime& now) {
    const QDate today = now.date();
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
    sql +=
        WithLiterals(kToBeExecutedSql, {{QStringLiteral("START_AT"), now}}) + QStringLiteral(";\n");
    sql += WithLiterals(kAgentStatusSql,
                        {{QStringLiteral("APPLICATION_NAME"), QStringLiteral("TSLYAGENT32")},
                         {QStringLiteral("COMPUTER_NAME"), ComputerName()},
                         {QStringLiteral("APPLICATION_PLATFORM"), kApplicationPlatform}}) +
           QStringLiteral(";\n");
    return sql;
}

QString RunListStatement(const QDate& day) {
    return WithLiterals(kExecutionLogSql, {{QStringLiteral("StartDate"), GetSD(day)},
                                           {QStringLiteral("EndDate"), DayEnd(day)},
                                           {QStringLiteral("STATUS1"), QStringLiteral("A")},
                                           {QStringLiteral("STATUS2"), QStringLiteral("A")},
                                           {QStringLiteral("OBJECT_ID1"), -1000},
                                           {QStringLiteral("OBJECT_ID2"), -1000}}) +
           QStringLiteral(";\n");
}

// An HTTP/1.1 client that reads each answer whole, as a browser does, but
// keeps only its size and its last bytes: the measured time is the
// console's, not a copy of a 2 MB page into a growing string in 4 KB reads.
// The console answers one request per connection, so each request connects.
class TPageClient {
  public:
    struct Answer {
        int status = 0;
        long long bodyBytes = 0;
        std::string tail;  // the body's last bytes
    };

    explicit TPageClient(int port) : port_(port), buffer_(256 * 1024) {}
    ~TPageClient() { Close(); }
    TPageClient(const TPageClient&) = delete;
    TPageClient& operator=(const TPageClient&) = delete;

    Answer Get(const std::string& request) {
        Connect();
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(socket_, request.data() + sent, request.size() - sent, 0);
            if (n <= 0) {
                throw std::runtime_error("cannot send the request");
            }
            sent += static_cast<size_t>(n);
        }
        Answer answer;
        const std::string head = Line("\r\n\r\n");
        if (head.compare(0, 9, "HTTP/1.1 ") != 0) {
            throw std::runtime_error("no HTTP answer");
        }
        answer.status = std::atoi(head.c_str() + 9);
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
            for (;;) {
                const long long size = std::stoll(Line("\r\n"), nullptr, 16);
                if (size == 0) {
                    Line("\r\n");  // no trailers: the empty line
                    break;
                }
                Body(size, answer);
                if (Line("\r\n") != "\r\n") {
                    throw std::runtime_error("a chunk does not end its line");
                }
            }
        } else if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            Body(std::stoll(lower.substr(at + 17)), answer);
        } else {
            throw std::runtime_error("an answer of unknown length");
        }
        Close();
        return answer;
    }

  private:
    void Connect() {
        Close();
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (socket_ < 0) {
            throw std::runtime_error("cannot make a socket");
        }
        const int one = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval patience{600, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect to the console");
        }
        begin_ = end_ = 0;
    }
    void Close() {
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }

    // Reads up to and including `end`.
    std::string Line(const char* end) {
        std::string line;
        const size_t endSize = std::strlen(end);
        for (;;) {
            if (begin_ == end_) {
                Fill();
            }
            line.push_back(buffer_[begin_++]);
            if (line.size() >= endSize && line.compare(line.size() - endSize, endSize, end) == 0) {
                return line;
            }
            if (line.size() > 64 * 1024) {
                throw std::runtime_error("a line too long");
            }
        }
    }
    void Body(long long size, Answer& answer) {
        answer.bodyBytes += size;
        while (size > 0) {
            if (begin_ == end_) {
                Fill();
            }
            const size_t take = std::min<size_t>(end_ - begin_, static_cast<size_t>(size));
            answer.tail.append(buffer_.data() + begin_, take);
            if (answer.tail.size() > 64) {
                answer.tail.erase(0, answer.tail.size() - 64);
            }
            begin_ += take;
            size -= static_cast<long long>(take);
        }
    }
    void Fill() {
        const ssize_t n = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
        if (n <= 0) {
            throw std::runtime_error("the console closed the connection");
        }
        begin_ = 0;
        end_ = static_cast<size_t>(n);
    }

    int port_;
    int socket_ = -1;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

class Bench {
  public:
    Bench() {
        tly::test::OdbcTestIni::Instance();
        StartupOptions options;
        options.computerName = QStringLiteral("BENCHNODE");
        StartupTlyTools(options);
        site_.ApplyToThisProcess();
        site_.SetLogin(QStringLiteral("bench"), QStringLiteral("bench password"));
        port_ = site_.UseFreePort();
        repository_ = tly::test::TestRepository::Create(tly::test::RepositoryKind::PostgreSQL);
        site_.UseRepository(*repository_);
        Fill();

        TMCDMOptions moduleOptions;
        moduleOptions.programFolder = site_.Folder();
        RegisterConsolePages(moduleOptions.pages);
        module_ = std::make_unique<TMCDM>(moduleOptions);
        cookie_ = console::test::LoginAs(port_, QStringLiteral("bench"),
                                         QStringLiteral("bench password"));
        if (cookie_.isEmpty()) {
            throw std::runtime_error("no login");
        }
    }

    ~Bench() { module_.reset(); }

    Sample Console(const std::string& target) {
        return Concurrently([&](std::vector<double>& out) {
            auto client = std::make_shared<TPageClient>(port_);
            const std::string request = "GET " + target +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: LoginName=" +
                                        cookie_.toStdString() + "\r\n\r\n";
            return [client, request, target, &out](bool measured) {
                const auto start = Clock::now();
                const TPageClient::Answer answer = client->Get(request);
                const auto took = std::chrono::duration<double>(Clock::now() - start).count();
                if (answer.status != 200 || answer.bodyBytes < 1000 ||
                    answer.tail.find("</html>") == std::string::npos) {
                    throw std::runtime_error("the console did not answer " + target);
                }
                if (measured) {
                    out.push_back(took);
                }
            };
        });
    }

    Sample Psql(const QString& statements) {
        auto& server = tly::test::PostgresTestServer::Shared();
        const QString program = server.PsqlProgram();
        const QStringList arguments = server.PsqlArguments(repository_->Database());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSWORD"), server.Password());
        const QByteArray input = statements.toUtf8() + "\\echo __END__\n";
        return Concurrently([&](std::vector<double>& out) {
            // The session ends with its client: psql reads the end of its
            // input and quits.
            auto psql = std::shared_ptr<QProcess>(new QProcess, [](QProcess* p) {
                p->closeWriteChannel();
                if (!p->waitForFinished(30000)) {
                    p->kill();
                    p->waitForFinished();
                }
                delete p;
            });
            psql->setProcessEnvironment(environment);
            psql->start(program, arguments);
            if (!psql->waitForStarted(30000)) {
                throw std::runtime_error("cannot start psql");
            }
            return [psql, input, &out](bool measured) {
                const auto start = Clock::now();
                psql->write(input);
                QByteArray answer;
                while (!answer.endsWith("__END__\n")) {
                    if (!psql->waitForReadyRead(600000)) {
                        throw std::runtime_error("psql did not answer");
                    }
                    answer += psql->readAllStandardOutput();
                    // Only the end matters: keep a little of the text.
                    if (answer.size() > 64) {
                        answer = answer.right(64);
                    }
                }
                const auto took = std::chrono::duration<double>(Clock::now() - start).count();
                if (measured) {
                    out.push_back(took);
                }
            };
        });
    }

    // The driver alone (TDriverOnlyReader) on a connection per client, as
    // the console's pool gives each listener thread its own: the ceiling of
    // parallel run lists.
    Sample Driver(const QString& statement) {
        const QString connectionString = repository_->OdbcConnectionString();
        return Concurrently([&](std::vector<double>& out) {
            auto connection = std::make_shared<DbConnection>();
            DataAccessOptions access;
            access.planEachExecution = true;  // as the console opens it
            connection->OpenOdbc(connectionString, access);
            auto reader = std::make_shared<tly::bench::TDriverOnlyReader>(*connection, statement);
            return [connection, reader, &out](bool measured) {
                const auto start = Clock::now();
                const long long rows = reader->ReadAll();
                const auto took = std::chrono::duration<double>(Clock::now() - start).count();
                if (rows < 1000) {
                    throw std::runtime_error("the driver read too few rows");
                }
                if (measured) {
                    out.push_back(took);
                }
            };
        });
    }

    QDateTime Now() const { return tly::Now(); }

  private:
    // Runs kClients clients side by side; `make` prepares a client on its
    // own thread and returns its request.
    template <typename Make>
    Sample Concurrently(Make make) {
        std::vector<std::vector<double>> results(kClients);
        std::vector<std::string> errors(kClients);
        std::barrier start(kClients);
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i] {
                try {
                    auto request = make(results[i]);
                    for (int w = 0; w < kWarmUp; ++w) {
                        request(false);
                    }
                    start.arrive_and_wait();
                    for (int r = 0; r < kRequests; ++r) {
                        request(true);
                    }
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                    start.arrive_and_drop();
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        Sample sample;
        for (int i = 0; i < kClients; ++i) {
            if (!errors[i].empty()) {
                throw std::runtime_error(errors[i]);
            }
            sample.seconds.insert(sample.seconds.end(), results[i].begin(), results[i].end());
        }
        return sample;
    }

    void Fill() {
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        const QString sql =
            QStringLiteral(
                "insert into QUEUE_HISTORY (QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, "
                "SUBMITED, STARTED, FINISHED, STATUS, LOG_FILE, ABORT_EXECUTION, USE_AGENT, "
                "COMPUTER_NAME, OSUSER, APPLICATION_SUBMITTED, APPLICATION_EXECUTED, "
                "APPLICATION_EXECUTED_PLATFORM) "
                "select g, 1 + g %% 500, 300, 'Package ' || (1 + g %% 500), s, s, "
                "s + make_interval(secs => 5 + g %% 600), case when g %% 10 = 0 then 'E' else 'C' "
                "end, '/var/log/tessaly/Package_' || g || '.log', 0, 1, 'NODE' || (g %% 4), 'etl', "
                "'TslyFtpWatch32', 'TslyAgent32', 'Windows (32-bit)' from (select g, timestamp "
                "'%1 00:00:00' - make_interval(secs => g * 31.536) as s from generate_series(1, "
                "%2) g) t;\n"
                "insert into QUEUE (QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, SUBMITED, "
                "STARTED, STATUS, USE_AGENT, COMPUTER_NAME, OSUSER) select 2000000 + g, 1 + g %% "
                "500, 300, 'Package ' || (1 + g %% 500), s, s, case when g %% 2 = 0 then 'R' else "
                "'P' end, 1, 'NODE1', 'etl' from (select g, timestamp '%1 00:00:00' + "
                "make_interval(secs => g * 60) as s from generate_series(1, 200) g) t;\n"
                // Vacuumed as well, so that no autovacuum of the fresh rows
                // (nor the first readers setting their hint bits) runs
                // while the figures are measured.
                "vacuum analyze;\n")
                .arg(today)
                .arg(kHistoryRows);
        QString text = sql;
        text.replace(QStringLiteral("%%"), QStringLiteral("%"));
        tly::test::PostgresTestServer::Shared().Psql(repository_->Database(), text);
    }

    console::test::TConsoleSite site_;
    int port_ = 0;
    QByteArray cookie_;
    std::unique_ptr<tly::test::TestRepository> repository_;
    std::unique_ptr<TMCDM> module_;
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// Each page's samples, measured once.
const std::map<std::string, Sample>& Samples() {
    static const std::map<std::string, Sample> samples = [] {
        Bench& bench = TheBench();
        const QDate yesterday = QDate::currentDate().addDays(-1);
        const std::string runList =
            "/showexecutionlog.html?from=" +
            yesterday.toString(QStringLiteral("yyyy-MM-dd")).toStdString() +
            "&to=" + yesterday.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        std::map<std::string, Sample> s;
        const auto add = [&s](const std::string& key, const Sample& round) {
            std::vector<double>& all = s[key].seconds;
            all.insert(all.end(), round.seconds.begin(), round.seconds.end());
        };
        for (int round = 0; round < kRounds; ++round) {
            add("Dashboard/ours", bench.Console("/index.html"));
            add("Dashboard/ref", bench.Psql(DashboardStatements(bench.Now())));
            add("RunList/ours", bench.Console(runList));
            add("RunList/ref", bench.Psql(RunListStatement(yesterday)));
            add("RunList/driver", bench.Driver(RunListStatement(yesterday)));
        }
        return s;
    }();
    return samples;
}

// A figure: the percentile's latency as requests per second
// ("items_per_second" = 1 / latency), so that bench/run's ratio is the
// reference's latency over ours; the latencies themselves as counters.
void Report(benchmark::State& state, const std::string& key, double percentile) {
    const Sample& sample = Samples().at(key);
    // The samples are measured once, above; the loop only reports them (a
    // sort in it would only cost the machine time while others measure).
    const double latency = sample.Percentile(percentile);
    for (auto _ : state) {
        benchmark::DoNotOptimize(latency);
    }
    state.counters["items_per_second"] = 1.0 / latency;
    state.counters["latency_ms"] = latency * 1000.0;
    state.counters["p50_ms"] = sample.Percentile(0.50) * 1000.0;
    state.counters["p99_ms"] = sample.Percentile(0.99) * 1000.0;
    state.counters["samples"] = static_cast<double>(sample.seconds.size());
}

const std::string kPsql = "reference:psql, same statements, 8 sessions";
const std::string kDriver =
    "reference:the ODBC driver alone, same statement, 8 threads on connections of their own";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Each figure: ours beside its reference. The run list's reference is the
    // driver alone (the console reads through it); psql stays beside it for
    // information, as RunListVsPsqlP50 and RunListVsPsqlP99.
    struct Figure {
        std::string name;
        std::string ours;
        std::string ref;
        std::string refName;
    };
    const std::vector<Figure> figures{
        {"Dashboard", "Dashboard/ours", "Dashboard/ref", kPsql},
        {"RunList", "RunList/ours", "RunList/driver", kDriver},
        {"RunListVsPsql", "RunList/ours", "RunList/ref", kPsql}};
    for (const Figure& figure : figures) {
        for (const auto& [suffix, p] :
             {std::pair<std::string, double>{"P50", 0.50}, {"P99", 0.99}}) {
            const double percentile = p;
            const std::string name = figure.name + suffix;
            const std::string ours = figure.ours;
            const std::string ref = figure.ref;
            benchmark::RegisterBenchmark(
                (name + "/ours").c_str(),
                [ours, percentile](benchmark::State& state) { Report(state, ours, percentile); });
            benchmark::RegisterBenchmark(
                (name + "/" + figure.refName).c_str(),
                [ref, percentile](benchmark::State& state) { Report(state, ref, percentile); });
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
