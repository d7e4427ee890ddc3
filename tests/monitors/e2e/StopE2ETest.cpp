// A monitor service stopped while a check of its watcher waits on a server
// that accepts the connection and never answers: the stop completes (event
// log "Stopped", SHUT_DOWN stamped) within the connection's time-out, through
// `tslysvc stop` and through SIGTERM from the local back end. The stop waits
// for the running check, which ends at its time-out; the time-out is set to
// 10 s, well below the 30 s that `tslysvc stop` waits.
#include "WatcherE2ESupport.h"

#include "TestServers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tly::monitors::test {
namespace {

using tly::testing::TSilentServer;

enum class TStopBy { Tslysvc, Sigterm };

constexpr int kTimeOutSeconds = 10;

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

TEST_P(StopWhileAServerHangs, StopCompletesWithinTheTimeOut) {
    const TStopCase& c = GetParam();
    TSilentServer silent;
    TConnectionSpec connection;
    connection.port = silent.Port();
    connection.user = QStringLiteral("watcher");
    connection.password = QStringLiteral("never-sent");
    connection.tls = c.tls;
    connection.timeOut = kTimeOutSeconds;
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
    // The time-out, and a little for the shutdown after the check has ended.
    EXPECT_LT(elapsed, std::chrono::seconds(kTimeOutSeconds + 5));
    EXPECT_FALSE(Alive(pid_));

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
