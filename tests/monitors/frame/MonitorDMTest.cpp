// The watcher management against fresh repositories on SQLite and
// PostgreSQL, with stand-in watchers of the common shape: the rhythm of the
// polls, the removal of disabled rows, rows whose parameters do not parse,
// refreshes, DestroyMonitors and the queuing of events. The refreshes are
// driven by the test (the worker's own rhythm is tested elsewhere); the
// pauses of the management are scaled to nothing.
#include "FTPMonitorDMUn.h"
#include "FrameTestSupport.h"
#include "IMAP4MonitorDMUn.h"
#include "MSMQMonitorDMUn.h"
#include "POP3MonitorDMUn.h"
#include "StandInCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tly::monitors::test {
namespace {

// The connection text has twelve items after "OP=". The last of them is what the tests find again
// as the watcher's Connection.Server, so a second text that differs only there (srvB) is enough to
// show that a refresh took over new settings.
const QString kConnectionText = QStringLiteral("OP=0,0,,,,0,,,0,0,,srvA");
// Five items, the number an FTP row needs. The fourth becomes Connection.Directory and the fifth
// Connection.FilesMask.
const QString kFTPParameters = QStringLiteral("0,1,2,/inbox,*.csv");

struct Program {
    const char* name;
    std::int32_t type;
    std::function<std::unique_ptr<TMonitorDM>(TWatcherKind)> create;
    std::vector<int> pollRefreshes;  // refreshes 1..30 at which an idle watcher is polled
};

// The order matters: RhythmCase::program is an index into this table, and ManagementTest takes
// entry 0 as FTP and entry 1 as IMAP4. The rhythms differ in more than length: after the first
// poll IMAP4 counts ten refreshes on (1, 11, 21), while POP3 comes at the multiples of ten (1, 10,
// 20, 30).
const Program kPrograms[] = {
    {"FTP",
     351,
     [](TWatcherKind k) { return std::make_unique<TFTPMonitorDM>(std::move(k)); },
     {1, 6, 11, 16, 21, 26}},
    {"IMAP4",
     363,
     [](TWatcherKind k) { return std::make_unique<TIMAP4MonitorDM>(std::move(k)); },
     {1, 11, 21}},
    {"POP3",
     371,
     [](TWatcherKind k) { return std::make_unique<TPOP3MonitorDM>(std::move(k)); },
     {1, 10, 20, 30}},
    {"MSMQ",
     375,
     [](TWatcherKind k) { return std::make_unique<TMSMQMonitorDM>(std::move(k)); },
     {1, 11, 21}},
};

// Not itself a ::testing::Test, so that two parameterised fixtures with different parameter types
// can share it. Prepare must run before the other helpers, since they use the repository it makes.
class ManagementFixture {
  protected:
    // The timing scale is set before a data module exists, because a process reads it only once.
    // Package 500 and connection 60 are the ones AddRow refers to; a test that needs a missing
    // package or another connection uses other ids.
    void Prepare(RepositoryKind kind) {
        qputenv("TESSALY_TIMING_SCALE", "0");
        repo_ = std::make_unique<FrameRepository>(kind, env_.Folder());
        repo_->WriteSettings(env_.HivePath());
        repo_->AddPackage(500, QStringLiteral("Nightly load"));
        repo_->AddConnection(60, CompressBlobText(kConnectionText));
    }
    // The watchers made by this module report to record_, which the test reads and steers. The
    // module comes back connected but without watchers: they appear at the first UpdateMonitors,
    // so rows and holds can still be set up after this call.
    std::unique_ptr<TMonitorDM> Connect(const Program& program) {
        std::unique_ptr<TMonitorDM> dm = program.create(StandInKind(record_));
        dm->PrepareConnection();
        return dm;
    }
    // Only the FTP type is given row parameters. The other programs' watchers get by with the
    // connection text alone.
    void AddRow(const Program& program, int id) {
        repo_->AddMonitor({.id = id,
                           .type = program.type,
                           .objectId = 500,
                           .connectionId = 60,
                           .parameters = program.type == 351 ? kFTPParameters : QString()});
    }
    // UpdateMonitors only starts the polls, which run on other threads. Waiting for them makes the
    // poll counts final and leaves the watchers idle for the next refresh. A test that holds a
    // check must call UpdateMonitors by itself, because this would wait for the held poll.
    static void Refresh(TMonitorDM& dm) {
        dm.UpdateMonitors();
        dm.WaitForPolls();
    }
    // Waits (at most a minute) until the watcher's poll task has ended.
    static bool WaitUntilIdle(const TMonitorDM& dm, int id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // Asks about the poll task and not the watcher's Running flag, since a check can clear
        // that flag while its task still runs, and a refresh leaves such a watcher alone.
        while (dm.IsPolling(id)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The cast holds because Connect gives the module a kind that makes only StandInCheck objects.
    // The plain pointer does not keep the watcher alive: after a refresh that may free or replace
    // it, fetch it again.
    StandInCheck* Watcher(TMonitorDM& dm, int id) {
        return static_cast<StandInCheck*>(dm.FindMonitor(id).get());
    }

    // Declared before repo_, so it is destroyed after it: the repository is made in this
    // environment's folder and must not outlive it.
    FrameEnvironment env_;
    std::unique_ptr<FrameRepository> repo_;
    // Shared with the watchers and kept by the fixture, so the counts of a watcher can still be
    // read after it was freed. They are kept by row id and go on counting when a new watcher is
    // made for the same row.
    std::shared_ptr<StandInRecord> record_ = std::make_shared<StandInRecord>();
};

// --- The rhythm of the polls (one case per program, repository and number
// of rows) ---------------------------------------------------------------------

struct RhythmCase {
    RepositoryKind kind;
    int program;  // index into kPrograms
    int rows;
};

class PollRhythmTest : public ManagementFixture, public ::testing::TestWithParam<RhythmCase> {};

// The recorded poll counts only grow, so a watcher was polled at a refresh when its count is
// higher than after the refresh before. The refresh numbers collected this way are compared with
// the program's table entry, which is the same for every number of rows: more watchers must not
// shift the rhythm.
TEST_P(PollRhythmTest, EveryWatcherIsPolledAtItsProgramsRhythm) {
    const RhythmCase c = GetParam();
    const Program& program = kPrograms[c.program];
    Prepare(c.kind);
    for (int i = 0; i < c.rows; ++i) {
        AddRow(program, 100 + i);
    }
    auto dm = Connect(program);
    std::map<int, std::vector<int>> polledAt;
    // The count of each watcher after the previous refresh. A missing entry reads as 0, so the
    // poll at refresh 1 is seen as a rise.
    std::map<int, int> polls;
    for (int refresh = 1; refresh <= 30; ++refresh) {
        Refresh(*dm);
        for (int i = 0; i < c.rows; ++i) {
            const int id = 100 + i;
            const int now = record_->Polls(id);
            if (now > polls[id]) {
                polledAt[id].push_back(refresh);
            }
            // The list of refreshes would show two polls within one refresh as a single entry, so
            // that case is checked here.
            EXPECT_LE(now - polls[id], 1) << "watcher " << id << " at refresh " << refresh;
            polls[id] = now;
        }
    }
    ASSERT_EQ(dm->MonitorIds().size(), static_cast<size_t>(c.rows));
    for (int i = 0; i < c.rows; ++i) {
        EXPECT_EQ(polledAt[100 + i], program.pollRefreshes) << "watcher " << 100 + i;
    }
}

// Two repositories, four programs and four row counts give 32 cases.
std::vector<RhythmCase> RhythmCases() {
    std::vector<RhythmCase> cases;
    for (RepositoryKind kind : {RepositoryKind::Sqlite, RepositoryKind::PostgreSQL}) {
        // The bound is the number of entries in kPrograms; a program added there is covered only
        // when this grows with it.
        for (int program = 0; program < 4; ++program) {
            for (int rows : {1, 2, 5, 10}) {
                cases.push_back({kind, program, rows});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, PollRhythmTest, ::testing::ValuesIn(RhythmCases()),
                         [](const ::testing::TestParamInfo<RhythmCase>& info) {
                             // The names may hold only letters and digits and must differ from
                             // each other. Case {Sqlite, 1, 10} becomes "SqliteIMAP410Rows": the
                             // program name IMAP4 followed by 10 rows.
                             return std::string(info.param.kind == RepositoryKind::PostgreSQL
                                                    ? "Postgres"
                                                    : "Sqlite") +
                                    kPrograms[info.param.program].name +
                                    std::to_string(info.param.rows) + "Rows";
                         });

// --- Life of the watchers -------------------------------------------------------

class ManagementTest : public ManagementFixture, public ::testing::TestWithParam<RepositoryKind> {
  protected:
    void SetUp() override { Prepare(GetParam()); }
    // Most tests use IMAP4, whose rows need no parameters and whose idle watchers are polled again
    // only at the eleventh refresh. A few refreshes can therefore pass without a second poll
    // disturbing the counts.
    const Program& imap4_ = kPrograms[1];
    const Program& ftp_ = kPrograms[0];
};

TEST_P(ManagementTest, ANewRowGetsAWatcherAndAFirstPollAtTheNextRefresh) {
    AddRow(imap4_, 1);
    auto dm = Connect(imap4_);
    Refresh(*dm);
    EXPECT_EQ(dm->MonitorIds(), std::vector<std::int32_t>{1});
    AddRow(imap4_, 2);
    // Rows of other types, other computers and disabled rows get none.
    AddRow(ftp_, 3);
    // Each of these rows differs from a fitting one in a single respect: row 3 in its type, row 4
    // in the computer that monitors it, row 5 in being disabled.
    repo_->AddMonitor({.id = 4, .type = 363, .computer = "otherhost", .objectId = 500});
    repo_->AddMonitor({.id = 5, .type = 363, .enabled = 0, .objectId = 500});
    Refresh(*dm);
    EXPECT_EQ(dm->MonitorIds(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(record_->Polls(2), 1);
    // The second refresh polled only the new watcher. Watcher 1 had its poll at the first refresh
    // and is next due at the eleventh.
    EXPECT_EQ(record_->Polls(1), 1);
    StandInCheck* w = Watcher(*dm, 2);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->OBJECT_ID, 500);
    // This is the computer that executes the package, COMPUTER_TO_EXECUTE_ON in the row, and not
    // the one that monitors it.
    EXPECT_EQ(w->COMPUTER_NAME, "runner1");
    EXPECT_EQ(w->APPLICATION_PLATFORM, kPlatform);
    EXPECT_EQ(w->Connection.Server, "srvA");
    EXPECT_FALSE(w->Running);
}

TEST_P(ManagementTest, ADisabledWatcherIsFreedWhenIdleARunningOneAfterItsCheck) {
    for (int id : {1, 2, 3, 4}) {
        AddRow(imap4_, id);
    }
    auto dm = Connect(imap4_);
    // Keeps the first check of watcher 2 from ending, so that it is surely still running when its
    // row is disabled. UpdateMonitors is called directly below, since Refresh would wait for this
    // check.
    record_->Hold(2);
    dm->UpdateMonitors();
    ASSERT_TRUE(record_->WaitForPolls(2, 1));
    ASSERT_TRUE(Watcher(*dm, 2)->Running);
    // The other first polls have ended (else their watchers stay a refresh).
    for (int id : {1, 3, 4}) {
        ASSERT_TRUE(WaitUntilIdle(*dm, id)) << id;
    }

    // Rows 1 and 2 disabled, row 3 moved to another computer.
    repo_->SetMonitorEnabled(1, 0);
    repo_->SetMonitorEnabled(2, 0);
    repo_->Exec(
        QStringLiteral("update EVENT_MONITORS set COMPUTER_TO_MONITOR = 'otherhost' "
                       "where EVENT_MONITOR_ID = 3"));
    dm->UpdateMonitors();
    // Watcher 2 stays listed although its row is disabled, because its check runs. Watchers 1 and
    // 3 were idle and went in this same refresh.
    EXPECT_EQ(dm->MonitorIds(), (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(record_->Freed(1), 1);
    EXPECT_EQ(record_->Freed(3), 1);
    EXPECT_EQ(record_->Freed(2), 0);
    // Each freed watcher is told it was dropped; a running one not yet.
    EXPECT_EQ(record_->Dropped(1), 1);
    EXPECT_EQ(record_->Dropped(3), 1);
    EXPECT_EQ(record_->Dropped(2), 0);
    EXPECT_EQ(record_->Dropped(4), 0);

    record_->Release(2);
    // The end of the check does not free the watcher; the next refresh does, and only if it finds
    // the watcher idle. Hence the order: release, wait for the task, then refresh.
    dm->WaitForPolls();
    Refresh(*dm);
    EXPECT_EQ(dm->MonitorIds(), std::vector<std::int32_t>{4});
    EXPECT_EQ(record_->Freed(2), 1);
    EXPECT_EQ(record_->Dropped(2), 1);
    // Enabled again: a new watcher, polled at once.
    repo_->SetMonitorEnabled(1, 1);
    Refresh(*dm);
    // New watchers go to the end of the list, which is not sorted by id: row 1 comes back behind
    // row 4.
    EXPECT_EQ(dm->MonitorIds(), (std::vector<std::int32_t>{4, 1}));
    // One poll by the freed watcher and one by its successor.
    EXPECT_EQ(record_->Polls(1), 2);
}

TEST_P(ManagementTest, ARowWithoutAPlatformKeepsItsWatcherFromRefreshToRefresh) {
    // A row without a platform (NULL) and one with an empty text: both are on
    // the monitor list, so the enabled check keeps their watchers too.
    const struct {
        int id;
        const char* platformSql;
    } rows[] = {{50, "NULL"}, {51, "''"}};
    for (const auto& row : rows) {
        AddRow(imap4_, row.id);
        repo_->Exec(QStringLiteral("update EVENT_MONITORS set APPLICATION_PLATFORM = %1 "
                                   "where EVENT_MONITOR_ID = %2")
                        .arg(QLatin1String(row.platformSql))
                        .arg(row.id));
    }
    auto dm = Connect(imap4_);
    // Eleven refreshes reach the second IMAP4 poll. A watcher that was freed and made again on the
    // way would show in the freed count and have more than two polls.
    for (int refresh = 1; refresh <= 11; ++refresh) {
        Refresh(*dm);
    }
    for (const auto& row : rows) {
        EXPECT_EQ(record_->Freed(row.id), 0) << row.platformSql;
        // Created at the first refresh, polled again at the eleventh.
        EXPECT_EQ(record_->Polls(row.id), 2) << row.platformSql;
        ASSERT_NE(Watcher(*dm, row.id), nullptr) << row.platformSql;
        // A NULL platform reaches the watcher as an empty text, so both rows look alike from here
        // on.
        EXPECT_EQ(Watcher(*dm, row.id)->APPLICATION_PLATFORM, "") << row.platformSql;
    }
    // Given a platform, the row's watcher is made again with it.
    repo_->Exec(QStringLiteral("update EVENT_MONITORS set APPLICATION_PLATFORM = :P "
                               "where EVENT_MONITOR_ID = 50"),
                {{"P", kPlatform}});
    Refresh(*dm);
    // A single refresh both frees the old watcher and makes the new one. Row 51, left unchanged,
    // shows that only the watcher whose platform differs is replaced.
    EXPECT_EQ(record_->Freed(50), 1);
    EXPECT_EQ(record_->Freed(51), 0);
    EXPECT_EQ(Watcher(*dm, 50)->APPLICATION_PLATFORM, kPlatform);
}

TEST_P(ManagementTest, AWatcherIsBusyUntilItsPollTaskEndsEvenWhenItClearedItsFlag) {
    repo_->AddConnection(62, CompressBlobText(QStringLiteral("OP=0,0,,,,0,,,0,0,,srvB")));
    AddRow(imap4_, 60);
    // The check clears Running first and is then held. From outside the watcher looks idle while
    // its task still uses it, which tells apart a management that goes by the flag from one that
    // goes by the task.
    record_->ClearRunningFirst(60);
    record_->Hold(60);
    auto dm = Connect(imap4_);
    dm->UpdateMonitors();
    ASSERT_TRUE(record_->WaitForPolls(60, 1));
    StandInCheck* w = Watcher(*dm, 60);
    ASSERT_FALSE(w->Running);  // cleared by the check, whose task still runs

    // Neither refreshed nor freed while its task runs.
    repo_->Exec(QStringLiteral("update EVENT_MONITORS set CONNECTION_ID = 62"));
    dm->UpdateMonitors();
    // Reading through w is valid here because a busy watcher is not freed. The row already names
    // connection 62 (srvB), but changing the settings under a running check is what the management
    // must avoid.
    EXPECT_EQ(w->Connection.Server, "srvA");
    repo_->SetMonitorEnabled(60, 0);
    dm->UpdateMonitors();
    EXPECT_EQ(dm->MonitorIds(), std::vector<std::int32_t>{60});
    EXPECT_EQ(record_->Freed(60), 0);
    EXPECT_EQ(record_->Polls(60), 1);

    record_->Release(60);
    dm->WaitForPolls();
    Refresh(*dm);
    EXPECT_TRUE(dm->MonitorIds().empty());
    EXPECT_EQ(record_->Freed(60), 1);
}

TEST_P(ManagementTest, ARowWhoseParametersDoNotParseIsLoggedAndSkipped) {
    // The first item should be a number, so parsing this text fails. Row 20 uses it from the
    // start, and row 21 is switched to it later.
    repo_->AddConnection(61, CompressBlobText(QStringLiteral("OP=x")));
    repo_->AddMonitor({.id = 20, .type = 363, .objectId = 500, .connectionId = 61});
    AddRow(imap4_, 21);
    AddRow(imap4_, 22);
    auto dm = Connect(imap4_);
    Refresh(*dm);
    EXPECT_EQ(dm->MonitorIds(), (std::vector<std::int32_t>{21, 22}));
    // The log line holds the id of the row and the parser's message, and the rows after the bad
    // one still get their watchers.
    EXPECT_TRUE(env_.DebugLog().contains("\t20 'x' is not a valid integer value\r\n"))
        << env_.DebugLog().toStdString();

    // A known watcher whose parameters go bad keeps its settings.
    repo_->Exec(
        QStringLiteral("update EVENT_MONITORS set CONNECTION_ID = 61 where "
                       "EVENT_MONITOR_ID = 21"));
    Refresh(*dm);
    EXPECT_EQ(Watcher(*dm, 21)->Connection.Server, "srvA");
    EXPECT_EQ(dm->MonitorIds(), (std::vector<std::int32_t>{21, 22}));

    // Mended: row 20 gets its watcher.
    repo_->Exec(QStringLiteral("update CONNECTIONS set CONNECTION_PARAMETERS = :P where "
                               "OBJECT_ID = 61"),
                {{"P", CompressBlobText(kConnectionText)}});
    Refresh(*dm);
    // Row 20 was tried again at each refresh, so mending its connection is enough. Its watcher is
    // the newest and stands last, although its id is the lowest.
    EXPECT_EQ(dm->MonitorIds(), (std::vector<std::int32_t>{21, 22, 20}));
}

TEST_P(ManagementTest, FTPRowsNeedFiveParameterItems) {
    repo_->AddMonitor({.id = 30,
                       .type = 351,
                       .objectId = 500,
                       .connectionId = 60,
                       .parameters = "0,1,2,/only-four"});
    QByteArray damaged = CompressBlobText(kFTPParameters);
    // Cutting the last eight bytes leaves a compressed text that cannot be unpacked in full. This
    // is another failure than row 30, whose text unpacks but has only four items.
    damaged.truncate(damaged.size() - 8);
    repo_->AddMonitor({.id = 31, .type = 351, .objectId = 500, .connectionId = 60});
    repo_->Exec(QStringLiteral("update EVENT_MONITORS set EVENT_MONITOR_PARAMETERS = :P where "
                               "EVENT_MONITOR_ID = 31"),
                {{"P", damaged}});
    // Within an item "\c" stands for a comma. The text is split at its commas first, so "/in\cbox"
    // stays one item and turns into "/in,box"; a plain comma there would have made six items.
    repo_->AddMonitor({.id = 32,
                       .type = 351,
                       .objectId = 500,
                       .connectionId = 60,
                       .parameters = "0,1,2,/in\\cbox,*.CSV"});
    auto dm = Connect(ftp_);
    Refresh(*dm);
    EXPECT_EQ(dm->MonitorIds(), std::vector<std::int32_t>{32});
    StandInCheck* w = Watcher(*dm, 32);
    EXPECT_EQ(w->Connection.Directory, "/in,box");
    EXPECT_EQ(w->Connection.FilesMask, "*.CSV");
    EXPECT_EQ(w->Connection.Server, "srvA");
    EXPECT_TRUE(env_.DebugLog().contains("\t31 ")) << env_.DebugLog().toStdString();
    // Too few items means the row is skipped without a log line, while the damaged text of row 31
    // is logged as an error.
    EXPECT_FALSE(env_.DebugLog().contains("\t30 ")) << env_.DebugLog().toStdString();
}

TEST_P(ManagementTest, AnIdleWatcherIsRefreshedFromItsRow) {
    const QDateTime expected(QDate(2024, 6, 1), QTime(3, 0), Qt::LocalTime);
    repo_->AddMonitor(
        {.id = 40, .type = 363, .objectId = 500, .connectionId = 60, .expected = expected});
    repo_->AddConnection(62, CompressBlobText(QStringLiteral("OP=0,0,,,,0,,,0,0,,srvB")));
    auto dm = Connect(imap4_);
    Refresh(*dm);
    repo_->Exec(QStringLiteral("update EVENT_MONITORS set OBJECT_ID = 501, CONNECTION_ID = 62, "
                               "COMPUTER_TO_EXECUTE_ON = 'runner2', EXPECTED_EXECUTION_TIME = :T"),
                {{"T", expected.addDays(1)}});
    // Kept to compare addresses after the refresh: equal pointers show that the watcher was
    // updated in place and not made again.
    const StandInCheck* before = Watcher(*dm, 40);
    Refresh(*dm);
    StandInCheck* w = Watcher(*dm, 40);
    ASSERT_EQ(w, before);  // the same watcher, refreshed
    EXPECT_EQ(w->OBJECT_ID, 501);
    EXPECT_EQ(w->COMPUTER_NAME, "runner2");
    EXPECT_EQ(w->Connection.Server, "srvB");
    EXPECT_EQ(w->ExpectedExecutionTime, expected);  // taken at creation only

    // A changed platform disables the watcher's own row check: the watcher
    // goes and a new one is made from the row.
    repo_->Exec(QStringLiteral("update EVENT_MONITORS set APPLICATION_PLATFORM = 'Linux'"));
    Refresh(*dm);
    EXPECT_EQ(record_->Freed(40), 1);
    w = Watcher(*dm, 40);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->APPLICATION_PLATFORM, "Linux");
    // The new watcher reads the row as it is now, so it gets 2 June, 3:00, the time that the
    // refreshed watcher had left alone.
    EXPECT_EQ(w->ExpectedExecutionTime, expected.addDays(1));
    // One poll at the creation of each of the two watchers. The refresh in between updated the
    // first one without polling it.
    EXPECT_EQ(record_->Polls(40), 2);
}

TEST_P(ManagementTest, DestroyMonitorsFreesIdleWatchersAtOnceAndRunningOnesAfterTheirCheck) {
    for (int id : {1, 2, 3}) {
        AddRow(imap4_, id);
    }
    auto dm = Connect(imap4_);
    record_->Hold(3);
    dm->UpdateMonitors();
    ASSERT_TRUE(record_->WaitForPolls(3, 1));
    std::atomic<bool> returned{false};
    // DestroyMonitors blocks until the held check ends, so it runs on its own thread while the
    // test looks at what was freed and then releases the check.
    std::thread destroy([&] {
        dm->DestroyMonitors();
        returned = true;
    });
    ASSERT_TRUE(record_->WaitForFreed(1));
    ASSERT_TRUE(record_->WaitForFreed(2));
    EXPECT_EQ(record_->Freed(3), 0);
    // Must be read before the release below, since afterwards the call may return at any moment.
    EXPECT_FALSE(returned);  // waiting for the running check
    record_->Release(3);
    destroy.join();
    EXPECT_EQ(record_->Freed(3), 1);
    EXPECT_TRUE(dm->MonitorIds().empty());

    // The next refresh brings them back, each polled afresh.
    Refresh(*dm);
    EXPECT_EQ(dm->MonitorIds(), (std::vector<std::int32_t>{1, 2, 3}));
    // The first poll of the old watcher and that of the new one.
    EXPECT_EQ(record_->Polls(1), 2);
}

// A running check is aborted rather than waited out: DestroyMonitors returns
// without the check being released, and the aborted check's event queues
// nothing and counts nothing.
TEST_P(ManagementTest, DestroyMonitorsAbortsRunningChecksWhichQueueNothing) {
    for (int id : {1, 2}) {
        AddRow(imap4_, id);
    }
    auto dm = Connect(imap4_);
    // Unlike a plain hold, this one also ends when the watcher is aborted. The check can thus
    // finish without the test's help, and the event set on the next line falls into an aborted
    // check.
    record_->HoldUntilAborted(2);
    record_->FireOnNextPoll(2);
    dm->UpdateMonitors();
    ASSERT_TRUE(record_->WaitForPolls(2, 1));
    ASSERT_TRUE(Watcher(*dm, 2)->Running);
    ASSERT_FALSE(Watcher(*dm, 2)->Aborted);

    std::thread destroy([&] { dm->DestroyMonitors(); });
    // Freed without a release (a minute at most; then released, so that a
    // failure does not hang the test).
    const bool freed = record_->WaitForFreed(2);
    if (!freed) {
        record_->Release(2);
    }
    destroy.join();
    EXPECT_TRUE(freed);
    EXPECT_EQ(record_->Freed(1), 1);
    EXPECT_EQ(record_->Freed(2), 1);
    EXPECT_TRUE(dm->MonitorIds().empty());
    EXPECT_EQ(repo_->Int("select count(*) from QUEUE"), 0);
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where "
                         "EVENT_MONITOR_ID = 2"),
              0);
    EXPECT_TRUE(record_->Errors().isEmpty());

    // The next refresh brings them back as new watchers, not aborted.
    record_->Release(2);
    Refresh(*dm);
    EXPECT_EQ(dm->MonitorIds(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_FALSE(Watcher(*dm, 2)->Aborted);
}

TEST_P(ManagementTest, AnEventQueuesTheRowsPackageWithItsExpectedTime) {
    const QDateTime expected(QDate(2024, 6, 1), QTime(3, 0), Qt::LocalTime);
    repo_->AddMonitor({.id = 50,
                       .type = 363,
                       .executeOn = "runner9",
                       .objectId = 500,
                       .connectionId = 60,
                       .expected = expected});
    auto dm = Connect(imap4_);
    record_->FireOnNextPoll(50);
    Refresh(*dm);
    // A failure while queuing is noted as the watcher's error, so the errors are printed when the
    // event did not go through.
    ASSERT_EQ(record_->Fired(50), 1) << record_->Errors().join('\n').toStdString();
    const auto row = repo_->Row(QStringLiteral("select * from QUEUE"));
    // The queued package learns from its parameters which row started it; they are stored
    // compressed, like the other parameter texts.
    EXPECT_EQ(DecompressBlobText(row.at("OBJECT_PARAMETERS").toByteArray()), "<Monitor ID>=50");
    EXPECT_EQ(row.at("EXPECTED_EXECUTION_TIME").toDateTime(), expected);
    // The queue names the computer that is to execute the package, taken from the row's executeOn.
    EXPECT_EQ(row.at("COMPUTER_NAME").toString(), "runner9");
    EXPECT_EQ(row.at("OBJECT_ID").toInt(), 500);
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS"), 1);
}

TEST_P(ManagementTest, AnEventForAMissingObjectOnlyCounts) {
    // No package 404 exists in the repository; Prepare adds only 500.
    repo_->AddMonitor({.id = 51, .type = 363, .objectId = 404, .connectionId = 60});
    auto dm = Connect(imap4_);
    record_->FireOnNextPoll(51);
    Refresh(*dm);
    EXPECT_EQ(record_->Fired(51), 1);
    EXPECT_EQ(repo_->Int("select count(*) from QUEUE"), 0);
    // The event itself succeeds and the execution is counted, although there was nothing to queue.
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS"), 1);
}

TEST_P(ManagementTest, AFailingEventIsTheWatchersFailureAndQueuesNothing) {
    AddRow(imap4_, 52);
    auto dm = Connect(imap4_);
    Refresh(*dm);
    // Takes the id that the next queue entry would get, so the insert made by the event runs into
    // a duplicate key.
    repo_->Exec(QStringLiteral("insert into QUEUE (QUEUE_ID, STATUS) values (:ID, 'X')"),
                {{"ID", repo_->QueueIdGenerator() + 1}});
    record_->FireOnNextPoll(52);
    // The watcher was polled at refresh 1 and is due again at refresh 11. These ten are refreshes
    // 2 to 11, so the event fires in the last of them.
    for (int i = 0; i < 10; ++i) {
        Refresh(*dm);
    }
    ASSERT_EQ(record_->Errors().size(), 1);
    // The one entry is the blocking row put in above. The execution count stays 0 as well, so a
    // failed event leaves neither a queue entry nor a count.
    EXPECT_EQ(repo_->Int("select count(*) from QUEUE"), 1);
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS"), 0);
}

TEST_P(ManagementTest, TheModulesEndFreesTheWatchersAndStampsTheShutdown) {
    AddRow(imap4_, 1);
    auto dm = Connect(imap4_);
    Refresh(*dm);
    // Called directly, so that its effects on the watchers and on NODE_STATUS can be checked while
    // the module object still exists.
    dm->DataModuleDestroy();
    EXPECT_EQ(record_->Freed(1), 1);
    // Stopping is not dropping: what the watcher keeps stays for the next run.
    EXPECT_EQ(record_->Dropped(1), 0);
    EXPECT_FALSE(repo_->Value(QStringLiteral("select SHUT_DOWN from NODE_STATUS")).isNull());
    // The start stamp is cleared along with setting the shutdown stamp, so a STARTED value marks a
    // program that is running.
    EXPECT_TRUE(repo_->Value(QStringLiteral("select STARTED from NODE_STATUS")).isNull());
}

// Every management test runs once on each repository, as the two differ in their SQL and in how
// they report errors.
INSTANTIATE_TEST_SUITE_P(Repositories, ManagementTest,
                         ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::PostgreSQL),
                         KindName);

}  // namespace
}  // namespace tly::monitors::test
