// The five monitor programs as services under the local service back end,
// against a fresh repository: installation, start, pause, resume and stop
// with their event-log texts and NODE_STATUS stamps; and a crash test of the
// message-queue program (killed between two refreshes, restarted).
#include "MessageQueue.h"
#include "MonitorProgram.h"
#include "ProgramTestSupport.h"
#include "TlyToolsSVC.h"
#include "tlyRegisterMessages.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

namespace tly::monitors::test {
namespace {

struct ProgramCase {
    const TMonitorProgram* program;
    const char* path;
};

const ProgramCase kCases[] = {
    {&kFTPMonitorProgram, TSLYFTPWATCH},   {&kIMAP4MonitorProgram, TSLYIMAPWATCH},
    {&kPOP3MonitorProgram, TSLYPOPWATCH},  {&kHTTPMonitorProgram, TSLYHTTPWATCH},
    {&kMSMQMonitorProgram, TSLYMSMQWATCH},
};

class ProgramLifecycleTest : public ProgramsFixture, public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { Prepare(RepositoryKind::Sqlite); }
    void TearDown() override { Cleanup(); }
};

TEST_P(ProgramLifecycleTest, InstallsStartsPausesResumesAndStops) {
    const TMonitorProgram& program = *kCases[GetParam()].program;
    const QString path = InstallCopy(kCases[GetParam()].path);
    const QString name = program.ProgramName.toUpper() + QStringLiteral("32");
    const QString display = program.DisplayName();

    const Result installed = RunProgram(path, {"/install"});
    ASSERT_EQ(installed.code, 0);
    EXPECT_EQ(installed.out, "Service installed successfully\n");
    const auto config = Manager().Config(name);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->displayName, display);
    EXPECT_EQ(config->description, program.Description);
    EXPECT_EQ(config->startType, TTlyServiceStartType::sstDemand);
    EXPECT_EQ(config->programPath, path);
    const Result again = RunProgram(path, {"-INSTALL"});
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out, "");
    SettingsStore hive(folder_.HivePath(), QString());
    const QString source = "\\" + kEventLogApplicationKey + "\\" + name + "\\";
    EXPECT_EQ(hive.ReadString(source + kEventMessageFile), path);
    EXPECT_EQ(hive.ReadInteger(source + kTypesSupported, 0), 7);

    ASSERT_TRUE(ServiceStartAndWait(QString(), name));
    ASSERT_TRUE(Eventually([&] { return !NodeStatus(name)["STARTED"].isNull(); }));
    ASSERT_EQ(Manager().Pause(name), ControlResult::Accepted);
    LocalServiceManager manager = Manager();
    ASSERT_TRUE(WaitForServiceState(manager, name, ServiceState::Paused));
    ASSERT_EQ(Manager().Continue(name), ControlResult::Accepted);
    ASSERT_TRUE(WaitForServiceState(manager, name, ServiceState::Running));
    ASSERT_TRUE(ServiceStopAndWait(QString(), name));

    const auto events = ReadEventLogFile(folder_.Folder() + "/events.log");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].text, display + " - Installed");
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(display) + " - Started \\d+$")
                    .match(events[1].text)
                    .hasMatch())
        << events[1].text.toStdString();
    EXPECT_EQ(events[2].text, display + " - Suspended");
    EXPECT_EQ(events[3].text, display + " - Resumed");
    EXPECT_EQ(events[4].text, display + " - Stopped");
    for (const EventRecord& r : events) {
        EXPECT_EQ(r.type, EventType::Success);
        EXPECT_EQ(r.id, 1u);
        EXPECT_EQ(r.category, 0u);
        EXPECT_EQ(r.source, name);
    }

    const auto status = NodeStatus(name);
    EXPECT_EQ(status.at("APPLICATION_VERSION").toString(), PROJECT_VERSION_TEXT);
    EXPECT_EQ(status.at("APPLICATION_DESCRIPTION").toString(), program.Description);
    EXPECT_EQ(status.at("APPLICATION_PLATFORM").toString(), kPlatform);
    EXPECT_TRUE(status.at("STARTED").isNull());
    EXPECT_FALSE(status.at("SHUT_DOWN").isNull());
    EXPECT_EQ(Count("select count(*) from NODES"), 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramLifecycleTest, ::testing::Range(0, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return kCases[info.param].program->ProgramName.toStdString();
                         });

// The message-queue program killed between two refreshes and restarted: its
// NODE_STATUS row is reused, and every event is queued once, none twice.
class CrashTest : public ProgramsFixture, public ::testing::TestWithParam<RepositoryKind> {
  protected:
    void SetUp() override { Prepare(GetParam()); }
    void TearDown() override { Cleanup(); }

    static inline const QString kOrders = QStringLiteral(".\\private$\\orders");
    static inline const QString kMissing = QStringLiteral(".\\private$\\missing");

    // Sends a message to the orders queue after taking the head away (so
    // that the new one becomes the head).
    void NextHead(const QString& label) {
        MessageQueue::OpenResult opened = MessageQueue::Open(kOrders);
        ASSERT_TRUE(opened.Queue.has_value()) << opened.ErrorText.toStdString();
        ASSERT_TRUE(opened.Queue->Receive().Ok);
        QString error;
        ASSERT_TRUE(opened.Queue->Send(label, QByteArray("x"), error)) << error.toStdString();
    }
    // Lines of the debug log of one process that report monitor 2's missing
    // queue: one per check of that monitor.
    int MissingQueueChecks(qint64 pid) {
        return DebugLogOf(QStringLiteral("tslymsmqwatch"), pid).count(QStringLiteral("\t2 "));
    }
};

TEST_P(CrashTest, AKilledProgramRestartsWithoutDoublingOrLosingEvents) {
    repo_->AddConnection(60, CompressBlobText(ConnectionText({{kQueueNamePosition, kOrders}})));
    repo_->AddConnection(61, CompressBlobText(ConnectionText({{kQueueNamePosition, kMissing}})));
    repo_->AddMonitor({.id = 1, .type = 375, .objectId = 500, .connectionId = 60});
    repo_->AddMonitor({.id = 2, .type = 375, .objectId = 500, .connectionId = 61});
    const QString path = InstallCopy(TSLYMSMQWATCH);
    const QString name = QStringLiteral("TSLYMSMQWATCH32");
    ASSERT_EQ(RunProgram(path, {"/install", "/silent"}).code, 0);
    ASSERT_TRUE(ServiceStartAndWait(QString(), name));
    qint64 pid = Pid(name);

    // The watchers have checked once (the orders queue does not exist yet,
    // so there is no head to remember); then the first head arrives.
    ASSERT_TRUE(Eventually([&] { return MissingQueueChecks(pid) >= 1; }));
    ASSERT_TRUE(Eventually([&] {
        return DebugLogOf(QStringLiteral("tslymsmqwatch"), pid).contains(QStringLiteral("\t1 "));
    }));
    QString error;
    ASSERT_TRUE(MessageQueue::Create(kOrders, error)) << error.toStdString();
    ASSERT_TRUE(MessageQueue::Open(kOrders).Queue->Send("A", QByteArray("a"), error));
    ASSERT_TRUE(Eventually([&] { return Count("select count(*) from QUEUE") == 1; }));
    NextHead("B");
    ASSERT_TRUE(Eventually([&] { return Count("select count(*) from QUEUE") == 2; }));
    const QVariant startedBefore = NodeStatus(name)["STARTED"];

    // Killed while idle between refreshes: no clean stop, no shutdown stamp.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] { return !Alive(pid); }));
    EXPECT_TRUE(NodeStatus(name)["SHUT_DOWN"].isNull());

    ASSERT_TRUE(ServiceStartAndWait(QString(), name));
    pid = Pid(name);
    // Three checks of monitor 2 in the new process: the watcher of monitor 1
    // has taken the current head as its baseline and checked again since.
    ASSERT_TRUE(Eventually([&] { return MissingQueueChecks(pid) >= 3; }));
    EXPECT_EQ(Count("select count(*) from QUEUE"), 2);
    EXPECT_EQ(Count("select count(*) from NODE_STATUS"), 1);
    EXPECT_GT(NodeStatus(name)["STARTED"].toDateTime(), startedBefore.toDateTime());

    // The restarted program queues the next event, with the next identifier.
    NextHead("C");
    ASSERT_TRUE(Eventually([&] { return Count("select count(*) from QUEUE") == 3; }));
    ASSERT_TRUE(ServiceStopAndWait(QString(), name));

    const auto rows = repo_->Rows(
        QStringLiteral("select QUEUE_ID, OBJECT_PARAMETERS from QUEUE order by QUEUE_ID"));
    ASSERT_EQ(rows.size(), 3u);
    const qint64 first = rows[0][0].toLongLong();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0].toLongLong(), first + static_cast<qint64>(i));
        EXPECT_EQ(DecompressBlobText(rows[i][1].toByteArray()), "<Monitor ID>=1");
    }
    EXPECT_EQ(repo_->QueueIdGenerator(), first + 2);
    EXPECT_EQ(Count("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where EVENT_MONITOR_ID = 1"),
              3);
    EXPECT_FALSE(NodeStatus(name)["SHUT_DOWN"].isNull());
}

INSTANTIATE_TEST_SUITE_P(Repositories, CrashTest,
                         ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::PostgreSQL),
                         KindName);

}  // namespace
}  // namespace tly::monitors::test
