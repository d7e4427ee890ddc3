// tslymsmqwatch as a service under the local back end against a fresh
// repository, with the queues filled and emptied by the tslymq command: the
// first check only remembers the head, a message behind an unread head
// changes nothing, a new head fires once, a wrong queue path is reported at
// each check, and the remote stop flag suspends the checks without losing
// what the watchers remember.
//
// Monitor 2 watches a queue that does not exist: each of its checks writes
// one debug-log line, which is how the test sees checks happen. Both
// watchers are created in one refresh and polled at the same refreshes,
// monitor 1 first, so once monitor 2 has been checked n times, monitor 1 has
// finished at least n - 1 checks.
#include "MonitorServiceFixture.h"

#include <gtest/gtest.h>

namespace tly::monitors::test {
namespace {

constexpr int kMSMQType = 375;
const QString kOrders = QStringLiteral(".\\private$\\orders");
const QString kMissing = QStringLiteral(".\\private$\\missing");

class MSMQWatchE2ETest : public MonitorServiceFixture, public ::testing::Test {
  protected:
    void SetUp() override { Prepare(RepositoryKind::Sqlite); }
    void TearDown() override { Cleanup(); }

    // Runs tslymq; its exit code.
    int Mq(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(TSLYMQ), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return process.exitCode();
    }
    void Send(const QString& label) {
        ASSERT_EQ(Mq({"send", kOrders, "--label", label, "--body", label.toLower()}), 0);
    }
    // The checks of monitor 2 so far.
    int MissingChecks() const { return DebugTexts().count(kMissingLine); }
    // Waits until monitor 2 has been checked `more` more times.
    bool MoreChecks(int more) {
        const int target = MissingChecks() + more;
        return Eventually([&] { return MissingChecks() >= target; });
    }

    const QString kMissingLine = QStringLiteral("2 Queue not found: ") + kMissing;
};

TEST_F(MSMQWatchE2ETest, OnlyANewHeadFiresAndTheStopFlagSuspendsChecksWithoutForgetting) {
    ASSERT_EQ(Mq({"create", kOrders}), 0);
    Send("A");  // present when the watcher is created
    repo_->AddConnection(60, CompressBlobText(ConnectionText({{kQueueNamePosition, kOrders}})));
    repo_->AddConnection(61, CompressBlobText(ConnectionText({{kQueueNamePosition, kMissing}})));
    repo_->AddMonitor({.id = 1, .type = kMSMQType, .objectId = 500, .connectionId = 60});
    repo_->AddMonitor({.id = 2, .type = kMSMQType, .objectId = 500, .connectionId = 61});
    InstallAndStart(TSLYMSMQWATCH);

    // The head present at creation gives no row, at the first check or later.
    ASSERT_TRUE(Eventually([&] { return MissingChecks() >= 3; }));
    EXPECT_EQ(QueueRows(), 0);

    // A message behind the unread head changes nothing.
    Send("B");
    ASSERT_TRUE(MoreChecks(2));
    EXPECT_EQ(QueueRows(), 0);

    // Another reader takes the head: B, arrived later, fires once.
    ASSERT_EQ(Mq({"receive", kOrders}), 0);
    ASSERT_TRUE(Eventually([&] { return QueueRows() == 1; }));
    ASSERT_TRUE(MoreChecks(2));
    EXPECT_EQ(QueueRows(), 1);
    EXPECT_EQ(QueuedParameters(), QStringList{QStringLiteral("<Monitor ID>=1")});
    EXPECT_EQ(Executions(1), 1);

    // Remote stop flag: the watchers stay but nothing is checked; cleared,
    // the checks go on and the head seen before does not fire again.
    repo_->SetStopFlagValue(0);
    ASSERT_TRUE(Heartbeats(3));  // refreshes that saw the flag; earlier polls have ended
    int checks = MissingChecks();
    ASSERT_TRUE(Heartbeats(11));  // more than the ten refreshes between two polls
    EXPECT_EQ(MissingChecks(), checks);
    repo_->SetStopFlagValue(1);
    ASSERT_TRUE(MoreChecks(2));
    EXPECT_EQ(QueueRows(), 1);

    // Stopped again, a new head arrives meanwhile: nothing fires while the
    // flag is set, and the new head fires once when it is cleared.
    repo_->SetStopFlagValue(0);
    ASSERT_TRUE(Heartbeats(3));
    checks = MissingChecks();
    Send("C");
    ASSERT_EQ(Mq({"receive", kOrders}), 0);  // takes B: C is the head
    ASSERT_TRUE(Heartbeats(11));
    EXPECT_EQ(MissingChecks(), checks);
    EXPECT_EQ(QueueRows(), 1);
    repo_->SetStopFlagValue(1);
    ASSERT_TRUE(Eventually([&] { return QueueRows() == 2; }));
    ASSERT_TRUE(MoreChecks(2));
    EXPECT_EQ(QueueRows(), 2);
    EXPECT_EQ(Executions(1), 2);

    // The wrong path: one line "<id> <error>" per check, nothing else from
    // either monitor.
    ASSERT_TRUE(Stop());
    const QStringList lines = DebugTexts();
    EXPECT_GE(lines.count(kMissingLine), 11);
    for (const QString& line : lines) {
        EXPECT_EQ(line, kMissingLine);
    }
    EXPECT_EQ(Executions(2), 0);
}

}  // namespace
}  // namespace tly::monitors::test
