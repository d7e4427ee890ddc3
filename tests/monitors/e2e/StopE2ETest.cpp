// A monitor service stopped while a check of its watcher waits on a server
// that accepts the connection and never answers: the stop completes (event
// log "Stopped", SHUT_DOWN stamped) through `tslysvc stop` and through
// SIGTERM from the local back end. The connection keeps the default time-out
// of 60 s, twice what `tslysvc stop` waits: the stop aborts the running
// check instead of waiting for its time-out, so it ends within seconds, and
// the aborted check neither writes a failure to the debug log nor queues.
#include "WatcherE2ESupport.h"

#include "TestServers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tly::monitors::test {
namespace {

using tly::testing::TSilentServer;

enum class TStopBy { Tslysvc, Sigterm };

// What a stop may take here: the abort is seen within about a second, the
// rest is the worker's shutdown. Far below the check's 60 s time-out.
constexpr int kStopSeconds = 10;

struct TStopCase {
    const char* name;
    const char* program;
    int monitorType;
    int tls;
    TStopBy stopBy;
};

void PrintTo(const TStopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopWhileAServerHangs : public WatcherProgramFixture,
                              public ::testing::TestWithParam<TStopCase> {
  protected:
    void SetUp() override { Prepare(RepositoryKind::Sqlite); }
    void TearDown() override { Cleanup(); }
};

TEST_P(StopWhileAServerHangs, StopAbortsTheRunningCheck) {
    const TStopCase& c = GetParam();
    TSilentServer silent;
    TConnectionSpec connection;
    connection.port = silent.Port();
    connection.user = QStringLiteral("watcher");
    connection.password = QStringLiteral("never-sent");
    connection.tls = c.tls;
    connection.timeOut = 0;  // none set: the default of 60 s
    connection.mailbox = QStringLiteral("INBOX");
    AddConnection(connection);
    AddMonitor(c.monitorType,
               c.monitorType == 351 ? FTPMonitorRowParameters("/in", "*.csv") : QString());
    StartService(c.program);
    // A check is under way and waits for the server's first word.
    ASSERT_TRUE(Eventually([&] { return silent.Connections() >= 1; }));

    const auto start = std::chrono::steady_clock::now();
    if (c.stopBy == TStopBy::Tslysvc) {
        const Result stopped = RunProgram(QStringLiteral(TSLYSVC), {"stop", service_});
        EXPECT_EQ(stopped.code, 0) << stopped.err.toStdString();
        EXPECT_EQ(stopped.out, service_ + ": STOPPED\n");
    } else {
        ASSERT_EQ(Manager().Stop(service_), ControlResult::Accepted);
        ASSERT_TRUE(Eventually([&] {
            const auto status = Manager().Status(service_);
            return status && status->state == ServiceState::Stopped;
        }));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(kStopSeconds));
    EXPECT_FALSE(Alive(pid_));
    // The abort is no failure of the monitor.
    EXPECT_EQ(FailureLines(), 0) << DebugLog().toStdString();

    const QStringList events = folder_.EventTexts();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_TRUE(events.last().endsWith(QStringLiteral(" - Stopped")))
        << events.last().toStdString();
    EXPECT_FALSE(NodeStatus(service_)["SHUT_DOWN"].isNull());
    EXPECT_TRUE(NodeStatus(service_)["STARTED"].isNull());
    EXPECT_FALSE(silent.Received().contains("never-sent"));
    EXPECT_EQ(QueueRows(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StopWhileAServerHangs,
    ::testing::Values(TStopCase{"FtpPlainByTslysvc", TSLYFTPWATCH, 351, 0, TStopBy::Tslysvc},
                      TStopCase{"FtpImplicitTlsBySigterm", TSLYFTPWATCH, 351, 1, TStopBy::Sigterm},
                      TStopCase{"SftpByTslysvc", TSLYFTPWATCH, 351, 4, TStopBy::Tslysvc},
                      TStopCase{"ImapBySigterm", TSLYIMAPWATCH, 363, 0, TStopBy::Sigterm},
                      TStopCase{"Pop3ImplicitTlsByTslysvc", TSLYPOPWATCH, 371, 2,
                                TStopBy::Tslysvc}),
    [](const ::testing::TestParamInfo<TStopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tly::monitors::test
