// Starts and stops the database servers one test run shares (the set-up and
// clean-up of a CTest fixture, see tests/CMakeLists.txt):
//   tessaly_test_db_servers start <state file>
//   tessaly_test_db_servers stop <state file>
// "start" leaves a keeper process that owns a PostgreSQL server and, when it
// is installed, a MariaDB server; it writes their addresses to the state
// file (SharedDbServers.h) and returns once both accept connections. The
// keeper stops both and removes the state file on "stop", or by itself when
// the process that ran "start" (ctest) is gone.
#include "MariaDbServer.h"
#include "PostgresTestServer.h"
#include "SharedDbServers.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using tly::test::MariaDbServer;
using tly::test::PostgresTestServer;
using tly::test::SharedDbServers;

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int) {
    g_stopRequested = 1;
}

// Whether the state names a keeper that still runs (and not another
// program that got its process id after it was killed).
bool KeeperRunning(const std::optional<SharedDbServers>& state) {
    if (!state || !SharedDbServers::Alive(state->keeperPid)) {
        return false;
    }
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(state->keeperPid));
    return commandLine.open(QIODevice::ReadOnly) &&
           commandLine.readAll().contains("tessaly_test_db_servers");
}

// Ends the keeper named in the state file and removes the file; false when
// the keeper had to be killed.
bool StopKeeper(const QString& statePath) {
    bool clean = true;
    if (const std::optional<SharedDbServers> state = SharedDbServers::Read(statePath);
        KeeperRunning(state)) {
        const pid_t keeper = static_cast<pid_t>(state->keeperPid);
        ::kill(keeper, SIGTERM);
        // The keeper stops both servers before it ends.
        for (int i = 0; i < 1200 && SharedDbServers::Alive(keeper); ++i) {
            ::usleep(100000);
        }
        if (SharedDbServers::Alive(keeper)) {
            ::kill(keeper, SIGKILL);  // its servers die with it (watchdog, parent-death signal)
            clean = false;
        }
    }
    QFile::remove(statePath);
    return clean;
}

// The keeper: starts the servers, reports on `report`, then waits for a stop.
int Keep(int argc, char** argv, const QString& statePath, pid_t watched, int report) {
    QCoreApplication application(argc, argv);
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    std::unique_ptr<MariaDbServer> mariaDb;
    try {
        PostgresTestServer::RequirePrivate();
        PostgresTestServer& postgres = PostgresTestServer::Shared();
        SharedDbServers state;
        state.keeperPid = ::getpid();
        state.postgresBinFolder = postgres.BinFolder();
        state.postgresFolder = postgres.SocketFolder();
        state.postgresPort = postgres.Port();
        state.postgresPassword = postgres.Password();
        if (MariaDbServer::Available()) {
            mariaDb = MariaDbServer::Start();
            state.mariaDbSocket = mariaDb->Socket();
            state.mariaDbPort = mariaDb->Port();
        }
        if (!state.Write(statePath)) {
            throw std::runtime_error("cannot write " + statePath.toStdString());
        }
        const std::string ready = "ready";
        if (::write(report, ready.data(), ready.size()) < 0) {
            return 1;
        }
    } catch (const std::exception& error) {
        const std::string text = error.what();
        if (::write(report, text.data(), text.size()) < 0) {
            return 1;
        }
        return 1;  // the exit handlers stop a server that did start
    }
    ::close(report);
    while (!g_stopRequested && SharedDbServers::Alive(watched)) {
        ::sleep(1);
    }
    mariaDb.reset();
    if (const std::optional<SharedDbServers> state = SharedDbServers::Read(statePath);
        state && state->keeperPid == ::getpid()) {
        QFile::remove(statePath);
    }
    return 0;  // the exit handler stops PostgreSQL
}

int Start(int argc, char** argv, const QString& statePath) {
    // A keeper ends by itself once its ctest is gone: one still running
    // serves another test run in this build folder, which needs it.
    if (const std::optional<SharedDbServers> state = SharedDbServers::Read(statePath);
        KeeperRunning(state)) {
        std::fprintf(stderr,
                     "another test run in this build folder uses the shared database servers "
                     "(keeper %lld); run one at a time\n",
                     state->keeperPid);
        return 1;
    }
    // Close-on-exec: the servers and watchdogs the keeper starts must not
    // hold the channel open, or the report would never end.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t watched = ::getppid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        // Detached from the test: ctest waits for the output of a test to
        // close, so the keeper writes to a log file beside the state file.
        ::setsid();
        ::close(channel[0]);
        const int input = ::open("/dev/null", O_RDONLY);
        const std::string logPath = (statePath + QStringLiteral(".log")).toStdString();
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input < 0 || log < 0) {
            ::_exit(1);
        }
        ::dup2(input, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        for (int fd = 3; fd < static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 4096)); ++fd) {
            if (fd != channel[1]) {
                ::close(fd);
            }
        }
        ::_exit(Keep(argc, argv, statePath, watched, channel[1]));
    }
    ::close(channel[1]);
    std::string message;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        message.append(buffer, static_cast<size_t>(count));
    }
    ::close(channel[0]);
    if (message != "ready") {
        std::fprintf(stderr, "the shared database servers did not start: %s\n",
                     message.empty() ? "the keeper ended without a word" : message.c_str());
        return 1;
    }
    const std::optional<SharedDbServers> state = SharedDbServers::Read(statePath);
    if (!state) {
        std::fprintf(stderr, "the keeper left no readable state in %s\n",
                     statePath.toLocal8Bit().constData());
        return 1;
    }
    std::printf("shared PostgreSQL on port %d, MariaDB %s; keeper %lld\n", state->postgresPort,
                state->mariaDbPort > 0 ? ("on port " + std::to_string(state->mariaDbPort)).c_str()
                                       : "not installed",
                state->keeperPid);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "start" && std::string(argv[1]) != "stop")) {
        std::fprintf(stderr, "usage: %s start|stop <state file>\n", argv[0]);
        return 2;
    }
    const QString statePath = QString::fromLocal8Bit(argv[2]);
    if (std::string(argv[1]) == "start") {
        return Start(argc, argv, statePath);
    }
    if (!StopKeeper(statePath)) {
        std::fprintf(stderr, "the keeper did not end within 120 s and was killed\n");
        return 1;
    }
    std::printf("shared database servers stopped\n");
    return 0;
}
