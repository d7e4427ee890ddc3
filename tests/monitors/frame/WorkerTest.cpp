// The worker thread in this process, with the programs' data modules and
// stand-in watchers, against fresh repositories: connecting (also to a
// repository that comes late), the refresh rhythm with the remote stop
// flag, failures written to the event log, pause and stop. Times run at a
// fiftieth of their defaults (TESSALY_TIMING_SCALE); the tests wait for what
// the worker does, never for a time.
#include "FrameTestSupport.h"
#include "IMAP4MonitorDMUn.h"
#include "MSMQMonitorDMUn.h"
#include "MonitorServiceUn.h"
#include "StandInCheck.h"
#include "TlyError.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace tly::monitors::test {
namespace {

// Polls a condition every 10 ms for at most a minute (a guard against a
// hang, not a measure of time).
bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition()) {
            return true;
        }
        QThread::msleep(10);
    }
    return condition();
}

class WorkerFixture {
  protected:
    void Prepare(RepositoryKind kind) {
        qputenv("TESSALY_TIMING_SCALE", "0.02");
        repo_ = std::make_unique<FrameRepository>(kind, env_.Folder());
        repo_->WriteSettings(env_.HivePath());
        repo_->AddPackage(500, QStringLiteral("Nightly load"));
        repo_->AddConnection(60, CompressBlobText(QStringLiteral("OP=0,0,,,,0,,,0,0,,srvA")));
    }
    template <typename DataModule>
    std::unique_ptr<TServiceThread> Start(const TMonitorProgram& program) {
        auto record = record_;
        auto worker = std::make_unique<TServiceThread>(
            program, [record] { return std::make_unique<DataModule>(StandInKind(record)); });
        worker->Name = program.ProgramName.toUpper() + QStringLiteral("32");
        worker->DisplayName = program.DisplayName();
        worker->Start();
        return worker;
    }
    void AddRow(int id, int type) {
        repo_->AddMonitor({.id = id, .type = type, .objectId = 500, .connectionId = 60});
    }
    // Waits until the heartbeat of the program's row has moved on `count`
    // times: each move is one refresh of the worker.
    bool WaitForRefreshes(int count) {
        QVariant last = HeartBeat();
        int seen = 0;
        return Eventually([&] {
            const QVariant now = HeartBeat();
            if (now != last) {
                last = now;
                ++seen;
            }
            return seen >= count;
        });
    }
    QVariant HeartBeat() {
        return repo_->Value(QStringLiteral("select LAST_HART_BEAT from NODE_STATUS"));
    }
    std::vector<EventRecord> Events() const {
        return ReadEventLogFile(env_.Folder() + QStringLiteral("/events.log"));
    }

    FrameEnvironment env_;
    std::unique_ptr<FrameRepository> repo_;
    std::shared_ptr<StandInRecord> record_ = std::make_shared<StandInRecord>();
};

class WorkerTest : public WorkerFixture, public ::testing::TestWithParam<RepositoryKind> {
  protected:
    void SetUp() override { Prepare(GetParam()); }
};

TEST_P(WorkerTest, ConnectsPollsAndStampsTheShutdownWhenItEnds) {
    AddRow(1, 363);
    auto worker = Start<TIMAP4MonitorDM>(kIMAP4MonitorProgram);
    ASSERT_TRUE(record_->WaitForPolls(1, 1));
    const auto started = repo_->Row(QStringLiteral("select * from NODE_STATUS"));
    EXPECT_EQ(started.at("APPLICATION_NAME").toString(), "TSLYIMAPWATCH32");
    EXPECT_FALSE(started.at("STARTED").isNull());
    EXPECT_TRUE(started.at("SHUT_DOWN").isNull());
    EXPECT_GT(worker->ThreadID(), 0);

    worker->Terminate();
    worker->WaitFor();
    EXPECT_EQ(record_->Freed(1), 1);
    const auto stopped = repo_->Row(QStringLiteral("select * from NODE_STATUS"));
    EXPECT_TRUE(stopped.at("STARTED").isNull());
    EXPECT_FALSE(stopped.at("SHUT_DOWN").isNull());
    EXPECT_TRUE(Events().empty());
}

TEST_P(WorkerTest, TheRemoteStopFlagFreesTheWatchersAndTheyComeBack) {
    AddRow(1, 363);
    AddRow(2, 363);
    auto worker = Start<TIMAP4MonitorDM>(kIMAP4MonitorProgram);
    ASSERT_TRUE(record_->WaitForPolls(1, 1));
    ASSERT_TRUE(record_->WaitForPolls(2, 1));
    repo_->SetStopFlagValue(0);
    ASSERT_TRUE(record_->WaitForFreed(1));
    ASSERT_TRUE(record_->WaitForFreed(2));
    repo_->SetStopFlagValue(1);
    // New watchers, each polled at its creation.
    ASSERT_TRUE(record_->WaitForPolls(1, 2));
    ASSERT_TRUE(record_->WaitForPolls(2, 2));
    EXPECT_EQ(record_->Freed(1), 1);
}

TEST_P(WorkerTest, TheMessageQueueProgramKeepsItsWatchersUnderTheStopFlag) {
    AddRow(1, 375);
    auto worker = Start<TMSMQMonitorDM>(kMSMQMonitorProgram);
    ASSERT_TRUE(record_->WaitForPolls(1, 1));
    repo_->SetStopFlagValue(0);
    // From the second refresh after the flag no poll can be on its way.
    ASSERT_TRUE(WaitForRefreshes(2));
    const int polls = record_->Polls(1);
    // Twelve refreshes would hold at least one poll without the flag.
    ASSERT_TRUE(WaitForRefreshes(12));
    EXPECT_EQ(record_->Polls(1), polls);
    EXPECT_EQ(record_->Freed(1), 0);
    repo_->SetStopFlagValue(1);
    ASSERT_TRUE(record_->WaitForPolls(1, polls + 1));
    EXPECT_EQ(record_->Freed(1), 0);  // the same watcher polls again
}

TEST_P(WorkerTest, AFailingRefreshIsAnErrorRecordAndTheLoopGoesOn) {
    AddRow(1, 363);
    repo_->Exec(QStringLiteral("alter table EVENT_MONITORS rename to EVENT_MONITORS_AWAY"));
    auto worker = Start<TIMAP4MonitorDM>(kIMAP4MonitorProgram);
    ASSERT_TRUE(Eventually([&] { return !Events().empty(); }));
    repo_->Exec(QStringLiteral("alter table EVENT_MONITORS_AWAY rename to EVENT_MONITORS"));
    ASSERT_TRUE(record_->WaitForPolls(1, 1));
    worker->Terminate();
    worker->WaitFor();
    for (const EventRecord& r : Events()) {
        EXPECT_TRUE(r.text.startsWith(kIMAP4MonitorProgram.DisplayName() + " - "))
            << r.text.toStdString();
        EXPECT_GT(r.text.size(), kIMAP4MonitorProgram.DisplayName().size() + 3);
        EXPECT_EQ(r.type, EventType::Error);
        EXPECT_EQ(r.id, 1u);
        EXPECT_EQ(r.category, 0u);
        EXPECT_EQ(r.source, "TSLYIMAPWATCH32");
    }
}

TEST_P(WorkerTest, AStopWhilePausedEndsTheWorker) {
    AddRow(1, 363);
    auto worker = Start<TIMAP4MonitorDM>(kIMAP4MonitorProgram);
    ASSERT_TRUE(record_->WaitForPolls(1, 1));
    worker->Pause();
    worker->Terminate();
    worker->WaitFor();
    EXPECT_FALSE(repo_->Value(QStringLiteral("select SHUT_DOWN from NODE_STATUS")).isNull());
}

INSTANTIATE_TEST_SUITE_P(Repositories, WorkerTest,
                         ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::PostgreSQL),
                         KindName);

// A repository that is not there at the start: one error record per attempt
// until it comes, then the program registers and runs.
class LateRepositoryTest : public WorkerFixture, public ::testing::Test {
  protected:
    void SetUp() override {
        Prepare(RepositoryKind::Sqlite);
        late_ = env_.Folder() + QStringLiteral("/late.db");
        SettingsStore(env_.HivePath(), settings::kSettingsRoot).Batch([&](SettingsWriter& w) {
            w.WriteString(settings::RepositoryValuePath("Test", settings::kAccess_Text), late_);
        });
    }
    QString late_;
};

// The attempts repeat every 16 ms at this scale; the same failure is one
// record until the reminder (six seconds here), not one per attempt.
TEST_F(LateRepositoryTest, RepeatedFailedAttemptsAreOneErrorRecordUntilTheRepositoryComes) {
    AddRow(1, 363);
    auto worker = Start<TIMAP4MonitorDM>(kIMAP4MonitorProgram);
    ASSERT_TRUE(Eventually([&] { return !Events().empty(); }));
    QThread::msleep(1500);
    EXPECT_EQ(Events().size(), 1u);
    repo_->Db().Close();
    ASSERT_TRUE(QFile::copy(repo_->Repository().Database(), late_));
    ASSERT_TRUE(record_->WaitForPolls(1, 1));
    worker->Terminate();
    worker->WaitFor();

    DbConnection late;
    late.OpenOdbc(QStringLiteral("DRIVER={SQLite3};Database=") + late_);
    DbQuery rows(late, QStringLiteral("select count(*) from NODE_STATUS"));
    rows.Execute();
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(rows.Field(0).AsInteger(), 1);
    // The one record names the missing repository file.
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].text.startsWith(
        kIMAP4MonitorProgram.DisplayName() +
        QStringLiteral(" - The database file \"%1\" does not exist").arg(late_)))
        << events[0].text.toStdString();
    EXPECT_EQ(events[0].type, EventType::Error);
}

// A module that cannot be created is created again until it can be: the
// worker then runs as if nothing had happened, after one error record.
TEST_F(LateRepositoryTest, AModuleThatCannotBeCreatedYetIsCreatedOnceItCan) {
    AddRow(1, 363);
    repo_->Db().Close();
    ASSERT_TRUE(QFile::copy(repo_->Repository().Database(), late_));
    auto attempts = std::make_shared<std::atomic<int>>(0);
    auto record = record_;
    TServiceThread worker(kIMAP4MonitorProgram, [attempts, record]() -> std::unique_ptr<TDMParent> {
        if (++*attempts <= 20) {
            throw TlyError(QStringLiteral("The settings cannot be read yet"));
        }
        return std::make_unique<TIMAP4MonitorDM>(StandInKind(record));
    });
    worker.Name = QStringLiteral("TSLYIMAPWATCH32");
    worker.DisplayName = kIMAP4MonitorProgram.DisplayName();
    bool fatal = false;
    worker.OnFatal = [&fatal] { fatal = true; };
    worker.Start();
    ASSERT_TRUE(record_->WaitForPolls(1, 1));
    worker.Terminate();
    worker.WaitFor();
    EXPECT_FALSE(fatal);
    EXPECT_GT(attempts->load(), 20);
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text,
              kIMAP4MonitorProgram.DisplayName() + " - The settings cannot be read yet");
}

// A failure that no loop knows ends the service: an error record, then the
// process's stop (here a flag instead of the SIGTERM).
TEST_F(LateRepositoryTest, AFailureNoLoopKnowsIsAnErrorRecordAndEndsTheService) {
    TServiceThread worker(kIMAP4MonitorProgram, []() -> std::unique_ptr<TDMParent> { throw 42; });
    worker.Name = QStringLiteral("TSLYIMAPWATCH32");
    worker.DisplayName = kIMAP4MonitorProgram.DisplayName();
    std::atomic<bool> fatal{false};
    worker.OnFatal = [&fatal] { fatal = true; };
    worker.Start();
    ASSERT_TRUE(Eventually([&] { return fatal.load(); }));
    worker.WaitFor();
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, kIMAP4MonitorProgram.DisplayName() +
                                  " - The worker cannot go on after an unexpected failure; the "
                                  "service stops");
    EXPECT_EQ(events[0].type, EventType::Error);
}

TEST_F(LateRepositoryTest, AStopDuringTheConnectLoopEndsItWithoutARefresh) {
    AddRow(1, 363);
    auto worker = Start<TIMAP4MonitorDM>(kIMAP4MonitorProgram);
    ASSERT_TRUE(Eventually([&] { return !Events().empty(); }));
    worker->Terminate();
    worker->WaitFor();
    EXPECT_EQ(record_->Polls(1), 0);
    EXPECT_FALSE(QFile::exists(late_));
}

}  // namespace
}  // namespace tly::monitors::test
