// TDMParent against fresh repositories on SQLite and PostgreSQL: the
// registration of computer and program, the heartbeat and the reconnect, the
// remote stop flag, the enabled check, connection texts, the queuing of an
// execution and the execution count.
#include "DMParentUn.h"
#include "FrameTestSupport.h"
#include "PlatformTexts.h"
#include "RepositoryRegistration.h"
#include "TlyError.h"

#include <gtest/gtest.h>

#include <QMutexLocker>

#include <chrono>
#include <limits>
#include <thread>

namespace tly::monitors::test {
namespace {

// Drives TDMParent's repository work with no watcher running: TestDM leaves the two monitor hooks
// empty, so what happens in the database comes from the base class alone. A fixture builds a new
// repository and writes the settings that point to it, the test sets the clock through env_, and
// PrepareConnection then connects the module. After that a test acts through the module and reads
// the result back through repo_, which has its own session, so only committed work is seen. Tests
// for both back ends take the repository kind as their parameter; the file lock and lost session
// tests are tied to one kind.
class TestDM : public TDMParent {
  public:
    void UpdateMonitors() override {}
    void DestroyMonitors() override {}
};

// The 250 ms are deliberate: stamps are compared for equality after a round trip through the
// database, so a column or binding that drops fractions of a second fails the tests.
const QDateTime kT0(QDate(2024, 3, 4), QTime(15, 16, 17, 250), Qt::LocalTime);

// Not derived from a gtest class, so that it can be combined with either TestWithParam or plain
// Test without bringing in a second ::testing::Test base.
class RepositoryFixture {
  protected:
    // Must run before a module's PrepareConnection: the settings written here into the hive are
    // what lead the module to this repository.
    void Prepare(RepositoryKind kind) {
        repo_ = std::make_unique<FrameRepository>(kind, env_.Folder());
        repo_->WriteSettings(env_.HivePath());
    }

    // Has no where clause, so it relies on the table holding just the one row of the program under
    // test.
    std::map<QString, QVariant> NodeStatus() {
        return repo_->Row(QStringLiteral("select * from NODE_STATUS"));
    }
    std::map<QString, QVariant> Node() { return repo_->Row(QStringLiteral("select * from NODES")); }
    // The table name is pasted into the statement, not bound; pass only literal names.
    qint64 Count(const QString& table) {
        return repo_->Int(QStringLiteral("select count(*) from ") + table);
    }

    // Declared before repo_ and therefore destroyed after it: the repository, which is created
    // inside this environment's folder, goes away first.
    FrameEnvironment env_;
    std::unique_ptr<FrameRepository> repo_;
};

class DMParentTest : public RepositoryFixture, public ::testing::TestWithParam<RepositoryKind> {
  protected:
    void SetUp() override { Prepare(GetParam()); }
};

// Another program holding the write lock of a file repository.
class FileLockTest : public RepositoryFixture, public ::testing::Test {
  protected:
    void SetUp() override { Prepare(RepositoryKind::Sqlite); }
};

// The server ending the module's session: PostgreSQL only (a file
// repository has no session to end).
class ReconnectTest : public RepositoryFixture, public ::testing::Test {
  protected:
    void SetUp() override { Prepare(RepositoryKind::PostgreSQL); }
};

// Follows one pair of rows through three modules, a minute apart: inserted at 15:16:17, edited by
// a restart after a kill at 15:17:17, stamped by an orderly end at 15:18:17 and reopened at
// 15:19:17. The row counts stay at 1 throughout.
TEST_P(DMParentTest, FirstConnectInsertsTheRowsAndARestartEditsThem) {
    // Written before the connect because the registration copies these two values into NODES. The
    // store is opened with an empty root since the key is given as a full path.
    SettingsStore(env_.HivePath(), QString()).Batch([](SettingsWriter& w) {
        const QString key = QStringLiteral("\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\");
        w.WriteString(key + "RegisteredOrganization", "Norvale Test Ltd");
        w.WriteString(key + "RegisteredOwner", "Ops Team");
    });
    env_.SetTime(kT0);
    // Held by pointer so that the module can be destroyed in the middle of the test, before the
    // next one starts.
    auto first = std::make_unique<TestDM>();
    first->PrepareConnection();
    EXPECT_EQ(first->DBType, repo_->Repository().DatabaseType());
    EXPECT_EQ(first->Repository, "Test");
    ASSERT_EQ(Count("NODES"), 1);
    ASSERT_EQ(Count("NODE_STATUS"), 1);
    auto node = Node();
    EXPECT_EQ(node["NODE_NAME"].toString(), kTestComputer);
    EXPECT_EQ(node["OPERATING_SYSTEM"].toString(), TNodeInfo::ThisComputer().operatingSystem);
    EXPECT_TRUE(node["OPERATING_SYSTEM"].toString().contains(" Build: "));
    EXPECT_EQ(node["REGISTERED_COMPANY"].toString(), "Norvale Test Ltd");
    EXPECT_EQ(node["REGISTERED_OWNER"].toString(), "Ops Team");
    EXPECT_EQ(node["IP_ADDRESS"].toString(), TNodeInfo::ThisComputer().ipAddress);
    EXPECT_EQ(node["CREATED"].toDateTime(), kT0);
    EXPECT_EQ(node["CREATED_BY"].toString(), OSUserName());
    EXPECT_EQ(node["CHANGED"].toDateTime(), kT0);

    auto status = NodeStatus();
    EXPECT_EQ(status["NODE_NAME"].toString(), kTestComputer);
    // Upper case here, while the same program appears in lower case in QUEUE.APPLICATION_SUBMITTED
    // (see AddBatchWritesExactlyTheQueueRow). StopBatches depends on the name in this row.
    EXPECT_EQ(status["APPLICATION_NAME"].toString(), "TSLYIMAPWATCH32");
    EXPECT_EQ(status["APPLICATION_PLATFORM"].toString(), kPlatform);
    EXPECT_EQ(status["USER_NAME"].toString(), OSUserName());
    EXPECT_EQ(status["STARTED"].toDateTime(), kT0);
    EXPECT_EQ(status["LAST_HART_BEAT"].toDateTime(), kT0);
    EXPECT_TRUE(status["SHUT_DOWN"].isNull());
    EXPECT_EQ(status["ENABLE_EXECUTION"].toInt(), 1);  // the schema's default
    EXPECT_EQ(status["CREATED"].toDateTime(), kT0);

    // The process ends without a shutdown (killed); a restart edits the
    // same rows.
    first->Connection().Close();
    first.reset();
    EXPECT_EQ(Count("NODE_STATUS"), 1);
    const QDateTime t1 = kT0.addSecs(60);
    env_.SetTime(t1);
    TestDM restarted;
    restarted.PrepareConnection();
    ASSERT_EQ(Count("NODES"), 1);
    ASSERT_EQ(Count("NODE_STATUS"), 1);
    status = NodeStatus();
    // CREATED staying at the first start while CHANGED moves on shows that the row was updated,
    // not deleted and inserted again.
    EXPECT_EQ(status["CREATED"].toDateTime(), kT0);
    EXPECT_EQ(status["CHANGED"].toDateTime(), t1);
    EXPECT_EQ(status["STARTED"].toDateTime(), t1);
    node = Node();
    EXPECT_EQ(node["CREATED"].toDateTime(), kT0);
    EXPECT_EQ(node["CHANGED"].toDateTime(), t1);

    // The end stamps the shutdown; the next start clears it.
    const QDateTime t2 = t1.addSecs(60);
    env_.SetTime(t2);
    // Called directly, so the object outlives its shutdown: it stamps the row first and then
    // closes the connection, which is why the row can only be read through repo_ afterwards.
    restarted.DataModuleDestroy();
    EXPECT_FALSE(restarted.Connection().Connected());
    status = NodeStatus();
    // STARTED and SHUT_DOWN take turns: a running program has STARTED set and SHUT_DOWN null, an
    // ended one the reverse.
    EXPECT_TRUE(status["STARTED"].isNull());
    EXPECT_EQ(status["SHUT_DOWN"].toDateTime(), t2);
    EXPECT_EQ(status["LAST_HART_BEAT"].toDateTime(), t2);
    const QDateTime t3 = t2.addSecs(60);
    env_.SetTime(t3);
    TestDM again;
    again.PrepareConnection();
    status = NodeStatus();
    EXPECT_EQ(status["STARTED"].toDateTime(), t3);
    EXPECT_TRUE(status["SHUT_DOWN"].isNull());
    EXPECT_EQ(Count("NODE_STATUS"), 1);
}

// The row is a day older and belongs to 'admin', which separates the two kinds of columns:
// description and creation stamps must survive the connect, while the operating system and the
// change stamps are overwritten.
TEST_P(DMParentTest, AnExistingNodeRowKeepsItsNameAndWhatTheProgramDoesNotWrite) {
    repo_->Exec(QStringLiteral("insert into NODES (NODE_NAME, NODE_DESCRIPTION, OPERATING_SYSTEM, "
                               "CREATED, CREATED_BY, CHANGED, CHANGED_BY) values (:N, 'rack 4', "
                               "'old', :T, 'admin', :T, 'admin')"),
                {{"N", kTestComputer}, {"T", kT0.addDays(-1)}});
    env_.SetTime(kT0);
    TestDM dm;
    dm.PrepareConnection();
    ASSERT_EQ(Count("NODES"), 1);
    auto node = Node();
    EXPECT_EQ(node["NODE_NAME"].toString(), kTestComputer);
    EXPECT_EQ(node["NODE_DESCRIPTION"].toString(), "rack 4");
    // Only checked to differ from the old text, because the real value depends on the computer
    // running the test.
    EXPECT_NE(node["OPERATING_SYSTEM"].toString(), "old");
    EXPECT_EQ(node["CREATED_BY"].toString(), "admin");
    EXPECT_EQ(node["CREATED"].toDateTime(), kT0.addDays(-1));
    EXPECT_EQ(node["CHANGED"].toDateTime(), kT0);
    EXPECT_EQ(node["CHANGED_BY"].toString(), OSUserName());
}

TEST_P(DMParentTest, CheckConnectionMovesOnlyTheHeartbeat) {
    env_.SetTime(kT0);
    TestDM dm;
    dm.PrepareConnection();
    auto before = NodeStatus();
    const auto nodeBefore = Node();
    const QDateTime t1 = kT0.addSecs(6);
    env_.SetTime(t1);
    EXPECT_TRUE(dm.CheckConnection());
    auto after = NodeStatus();
    EXPECT_EQ(after["LAST_HART_BEAT"].toDateTime(), t1);
    // With the heartbeat taken out of both copies, comparing the whole maps proves that no other
    // column moved, including columns added to the table later.
    before.erase("LAST_HART_BEAT");
    after.erase("LAST_HART_BEAT");
    EXPECT_EQ(after, before);
    EXPECT_EQ(Node(), nodeBefore);
    // A reconnect writes attempt lines to this log, so an empty log also shows that the existing
    // session was used.
    EXPECT_EQ(env_.DebugLog(), "");
}

TEST_P(DMParentTest, ConnectFailsWithTheDriversMessageAndNoPassword) {
    // Both the file path and the source name are spoiled, so the same settings make the connect
    // fail whichever back end the parameter chose. The password is a text that could not turn up
    // in a message by chance.
    SettingsStore(env_.HivePath(), settings::kSettingsRoot).Batch([](SettingsWriter& w) {
        w.WriteString(settings::RepositoryValuePath("Test", settings::kAccess_Text),
                      "/nonexistent/repository.db");
        w.WriteString(settings::RepositoryValuePath("Test", settings::kTdServer_Text),
                      "NoSuchSource");
        w.WriteString(settings::RepositoryValuePath("Test", settings::kRepoPassword_Text),
                      "s3cret-pw");
    });
    TestDM dm;
    try {
        dm.PrepareConnection();
        // Reached only if the connect succeeds. An exception of another type is not caught below
        // and fails the test as well.
        FAIL() << "connected";
    } catch (const TlyError& error) {
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_FALSE(error.message().contains("s3cret-pw")) << error.message().toStdString();
    }
    EXPECT_FALSE(dm.Connection().Connected());
    // repo_ still reaches the real repository in spite of the changed settings, so this shows that
    // the failed connect registered nothing there.
    EXPECT_EQ(Count("NODE_STATUS"), 0);
}

// Ends the data module's session from the server's side.
void TerminateOtherSessions(FrameRepository& repo) {
    // Leaves out its own backend, so the session of repo_ survives and can go on reading. Every
    // other session on this database ends, and count() turns the calls into a single value.
    repo.Value(
        QStringLiteral("select count(pg_terminate_backend(pid)) from pg_stat_activity "
                       "where datname = current_database() and pid <> pg_backend_pid()"));
}

// CheckConnection meets the dead session, logs the attempt, reopens and returns true in the same
// call. The heartbeat therefore lags by one check: it still reads kT0 after the call at 6 s and
// moves at 12 s.
TEST_F(ReconnectTest, ReconnectsAfterTheServerEndedTheSession) {
    env_.SetTime(kT0);
    TestDM dm;
    dm.PrepareConnection();
    TerminateOtherSessions(*repo_);
    env_.SetTime(kT0.addSecs(6));
    EXPECT_TRUE(dm.CheckConnection());
    const QStringList lines = env_.DebugLog().split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << env_.DebugLog().toStdString();
    EXPECT_TRUE(lines[0].endsWith("\tFirst Attempt"));
    // The first tab ends the line's prefix. The text after it need only be present, as its wording
    // is not fixed here.
    EXPECT_FALSE(lines[1].section('\t', 1).isEmpty());
    // No heartbeat in the call that reconnected; the next check writes it.
    EXPECT_EQ(NodeStatus()["LAST_HART_BEAT"].toDateTime(), kT0);
    const QDateTime t2 = kT0.addSecs(12);
    env_.SetTime(t2);
    EXPECT_TRUE(dm.CheckConnection());
    EXPECT_EQ(NodeStatus()["LAST_HART_BEAT"].toDateTime(), t2);
    // The module's prepared statements work on the new session.
    repo_->AddMonitor({.id = 10});
    EXPECT_FALSE(dm.StopBatches());
    EXPECT_TRUE(dm.CheckEnabled(10, kPlatform));
    // No connection 70 was added, so an empty text is the right answer; what counts is that the
    // statement runs on the new session without throwing.
    EXPECT_EQ(dm.GetConnection(70), "");
}

TEST_F(ReconnectTest, TheReconnectDoesNotNeedTheDebugLog) {
    env_.SetTime(kT0);
    TestDM dm;
    dm.PrepareConnection();
    // The folder does not exist, so the attempt line cannot be written. The path is changed only
    // after the first connect, so that just the reconnect runs without a log.
    SetDebugLogPath(env_.Folder() + "/missing-folder/debug.log");
    TerminateOtherSessions(*repo_);
    EXPECT_TRUE(dm.CheckConnection());
    const QDateTime t2 = kT0.addSecs(12);
    env_.SetTime(t2);
    EXPECT_TRUE(dm.CheckConnection());
    EXPECT_EQ(NodeStatus()["LAST_HART_BEAT"].toDateTime(), t2);
}

TEST_F(ReconnectTest, AFailedReconnectClosesAndTheNextCheckTriesAgain) {
    env_.SetTime(kT0);
    TestDM dm;
    dm.PrepareConnection();
    const QString database = repo_->Repository().Database();
    auto& server = tly::test::PostgresTestServer::Shared();
    // PostgreSQL refuses this change for the database one is connected to, hence the session on
    // "postgres". It blocks new sessions only, so the module's present one has to be ended
    // separately below.
    server.Psql("postgres",
                QStringLiteral("alter database \"%1\" allow_connections false").arg(database));
    TerminateOtherSessions(*repo_);
    EXPECT_FALSE(dm.CheckConnection());
    // The module must be left closed, not holding a dead session: the next CheckConnection starts
    // from there and opens it again.
    EXPECT_FALSE(dm.Connection().Connected());
    QStringList lines = env_.DebugLog().split("\r\n", Qt::SkipEmptyParts);
    // Two attempts were made, each logged as an attempt line followed by one more line: indexes 0
    // and 2 hold the attempts.
    ASSERT_EQ(lines.size(), 4) << env_.DebugLog().toStdString();
    EXPECT_TRUE(lines[0].endsWith("\tFirst Attempt"));
    EXPECT_TRUE(lines[2].endsWith("\tSecond Attempt"));

    server.Psql("postgres",
                QStringLiteral("alter database \"%1\" allow_connections true").arg(database));
    EXPECT_TRUE(dm.CheckConnection());  // reopened: no heartbeat yet
    EXPECT_TRUE(dm.Connection().Connected());
    const QDateTime t2 = kT0.addSecs(12);
    env_.SetTime(t2);
    EXPECT_TRUE(dm.CheckConnection());
    EXPECT_EQ(NodeStatus()["LAST_HART_BEAT"].toDateTime(), t2);
}

// Of the stored values tried, 1 and 2 let the watchers run and 0 stops them. When no row matches,
// or the flag is NULL, the answer is also to stop, so a lost registration never reads as
// permission to go on.
TEST_P(DMParentTest, StopBatchesForEachValueOfTheFlag) {
    TestDM dm;
    dm.PrepareConnection();
    EXPECT_FALSE(dm.StopBatches());  // a new row holds the schema's 1
    repo_->SetStopFlagValue(0);
    EXPECT_TRUE(dm.StopBatches());
    repo_->SetStopFlagValue(2);
    EXPECT_FALSE(dm.StopBatches());
    // Another program's row does not count.
    repo_->SetStopFlagValue(1);
    // The flag was set back to 1 just before, so the stop can come only from the name no longer
    // matching.
    repo_->Exec(QStringLiteral("update NODE_STATUS set APPLICATION_NAME = 'OTHER32'"));
    EXPECT_TRUE(dm.StopBatches());
    repo_->Exec(QStringLiteral("delete from NODE_STATUS"));
    EXPECT_TRUE(dm.StopBatches());

    // A NULL flag (a table whose column allows it) stops the watchers too.
    dm.PrepareConnection();
    // A table made by "create table as select" takes over columns and data but not the NOT NULL
    // constraint or the default. Copying there and back gives a NODE_STATUS that accepts NULL; the
    // connect above has put the deleted row back for it.
    repo_->Exec(QStringLiteral("create table NODE_STATUS_COPY as select * from NODE_STATUS"));
    repo_->Exec(QStringLiteral("drop table NODE_STATUS"));
    repo_->Exec(QStringLiteral("create table NODE_STATUS as select * from NODE_STATUS_COPY"));
    repo_->Exec(QStringLiteral("update NODE_STATUS set ENABLE_EXECUTION = NULL"));
    // Makes sure that the table really holds the NULL before the answer to it is judged.
    ASSERT_TRUE(repo_->Value(QStringLiteral("select ENABLE_EXECUTION from NODE_STATUS")).isNull());
    EXPECT_TRUE(dm.StopBatches());
}

// Monitors 11 to 13 each differ from monitor 10 in one field, so each refusal has one cause.
TEST_P(DMParentTest, CheckEnabledWantsThisComputerThePlatformAndTheFlag) {
    TestDM dm;
    dm.PrepareConnection();
    repo_->AddMonitor({.id = 10});
    repo_->AddMonitor({.id = 11, .computer = "otherhost"});
    repo_->AddMonitor({.id = 12, .platform = "Linux"});
    repo_->AddMonitor({.id = 13, .enabled = 0});
    EXPECT_TRUE(dm.CheckEnabled(10, kPlatform));
    EXPECT_FALSE(dm.CheckEnabled(10, "Linux"));
    EXPECT_FALSE(dm.CheckEnabled(11, kPlatform));
    EXPECT_FALSE(dm.CheckEnabled(12, kPlatform));
    // The same row that was refused just above is accepted for its own platform, so the refusal
    // was due to the platform and not to the row.
    EXPECT_TRUE(dm.CheckEnabled(12, "Linux"));
    EXPECT_FALSE(dm.CheckEnabled(13, kPlatform));
    // There is no monitor 14: an unknown identifier counts as disabled and is not an error.
    EXPECT_FALSE(dm.CheckEnabled(14, kPlatform));
    // Values are bound: a quote in the platform is just a character.
    EXPECT_FALSE(dm.CheckEnabled(10, "x' or '1'='1"));
    // A row without a platform is enabled for the empty one, as the monitor
    // list reads it.
    repo_->AddMonitor({.id = 15});
    repo_->Exec(QStringLiteral(
        "update EVENT_MONITORS set APPLICATION_PLATFORM = NULL where EVENT_MONITOR_ID = 15"));
    EXPECT_TRUE(dm.CheckEnabled(15, ""));
    EXPECT_FALSE(dm.CheckEnabled(15, kPlatform));
    // The empty platform is no wildcard: it matches a row without a platform, not one that names
    // another.
    EXPECT_FALSE(dm.CheckEnabled(10, ""));
}

// Object 70 holds compressed text and 71 plain bytes: both must come back as readable text. Object
// 72 does not exist and gives an empty text instead of an exception.
TEST_P(DMParentTest, GetConnectionReadsTheTextByObjectId) {
    TestDM dm;
    dm.PrepareConnection();
    repo_->AddConnection(70, CompressBlobText(QStringLiteral("OP=4,0,,srv")));
    repo_->AddConnection(71, QByteArray("OP=plain"));
    EXPECT_EQ(dm.GetConnection(70), "OP=4,0,,srv");
    EXPECT_EQ(dm.GetConnection(71), "OP=plain");
    EXPECT_EQ(dm.GetConnection(72), "");
}

TEST_P(DMParentTest, AddBatchWritesExactlyTheQueueRow) {
    repo_->AddPackage(500, QStringLiteral("Nightly load"));
    env_.SetTime(kT0);
    TestDM dm;
    dm.PrepareConnection();
    // The generator row holds the last identifier drawn, so the next one is this value plus 1, and
    // the row must equal the new identifier afterwards.
    const qint64 generator = repo_->QueueIdGenerator();
    const QDateTime expected(QDate(2024, 3, 5), QTime(2, 0), Qt::LocalTime);
    const std::int32_t id = dm.AddBatch(500, "runner1", kPlatform, "<Monitor ID>=7", expected);
    EXPECT_EQ(id, generator + 1);
    EXPECT_EQ(repo_->QueueIdGenerator(), generator + 1);
    ASSERT_EQ(Count("QUEUE"), 1);

    const std::map<QString, QVariant> want = {
        {"QUEUE_ID", id},
        {"OBJECT_ID", 500},
        {"OBJECT_TYPE", 300},
        {"OBJECT_NAME", "Nightly load"},
        {"OBJECT_DATA", QVariant()},
        {"SUBMITED", kT0},
        {"STARTED", QVariant()},
        {"FINISHED", QVariant()},
        {"STATUS", "P"},
        {"LOG_FILE", QStringLiteral("/var/log/tly/Package_%1.log").arg(id)},
        {"LOG_DATA", QVariant()},
        {"ABORT_EXECUTION", 0},  // not written: the schema's default
        {"USE_AGENT", 1},
        {"COMPUTER_NAME", "runner1"},
        {"EXPECTED_EXECUTION_TIME", expected},
        {"OSUSER", OSUserName()},
        {"APPLICATION_SUBMITTED", "tslyimapwatch32"},
        {"APPLICATION_EXECUTED", QVariant()},
        {"APPLICATION_EXECUTED_PLATFORM", kPlatform},
    };
    const auto row = repo_->Row(QStringLiteral("select * from QUEUE"));
    // Ties the list above to the table: a column added to QUEUE fails here until its expected
    // value is listed.
    EXPECT_EQ(row.size(), want.size() + 1);  // and OBJECT_PARAMETERS
    // The expected value's type picks the comparison, because drivers may return the same column
    // as different variant types. Null is tested first, as an empty QVariant has no type to choose
    // by.
    for (const auto& [column, value] : want) {
        ASSERT_TRUE(row.count(column)) << column.toStdString();
        const QVariant& got = row.at(column);
        if (value.isNull()) {
            EXPECT_TRUE(got.isNull())
                << column.toStdString() << " = " << got.toString().toStdString();
        } else if (value.typeId() == QMetaType::QDateTime) {
            EXPECT_EQ(got.toDateTime(), value.toDateTime()) << column.toStdString();
        } else if (value.typeId() == QMetaType::Int) {
            EXPECT_EQ(got.toLongLong(), value.toLongLong()) << column.toStdString();
        } else {
            EXPECT_EQ(got.toString(), value.toString()) << column.toStdString();
        }
    }
    // The parameters are left out of the list because they are stored compressed and have to be
    // unpacked before they can be compared.
    EXPECT_EQ(DecompressBlobText(row.at("OBJECT_PARAMETERS").toByteArray()), "<Monitor ID>=7");
    // Stored as the suite's compressed blob text.
    EXPECT_TRUE(HasBzip2Signature(row.at("OBJECT_PARAMETERS").toByteArray()));
}

TEST_P(DMParentTest, EventsWrittenAsOneGroupEachGetTheirOwnRowValues) {
    // Events that wait together while the module is busy go in one insert of
    // several rows; each row must hold its own event's values, in their
    // columns, whichever place it has in the statement. One event's object
    // is missing: it is counted, and the rows after it keep their values.
    repo_->AddPackage(500, QStringLiteral("Nightly load"));
    repo_->AddPackage(501, QStringLiteral("Weekly load"));
    repo_->AddMonitor({.id = 7, .objectId = 500});
    repo_->AddMonitor({.id = 8, .objectId = 501});
    env_.SetTime(kT0);
    TestDM dm;
    dm.PrepareConnection();
    const QDateTime later(QDate(2024, 3, 5), QTime(2, 0), Qt::LocalTime);
    // The events differ in object, computer, platform, parameters and time, so a value bound to
    // the wrong row or column shows. Two have no expected time and one an empty platform, which
    // puts empty values between filled ones.
    const std::vector<THeldEvent> events = {
        {7, 500, "runner1", kPlatform, "<Monitor ID>=7,a", later},
        {8, 501, "runner2", QStringLiteral("Linux (64-bit)"), "<Monitor ID>=8,b", QDateTime()},
        {8, 404, "runner3", kPlatform, "<Monitor ID>=8,gone", later},
        {7, 500, "runner4", QString(), "<Monitor ID>=7,d", QDateTime()},
        {8, 501, "runner5", kPlatform, "<Monitor ID>=8,e", later.addDays(1)},
    };
    const qint64 generator = repo_->QueueIdGenerator();
    const std::uint64_t statementsBefore = dm.StatementCount();
    {
        // The first event's thread waits for the module to write; the others
        // join it meanwhile, and all are written once the module is free.
        QMutexLocker busy(&dm.DataModuleLock());
        std::vector<std::thread> threads;
        for (const THeldEvent& event : events) {
            threads.emplace_back([&dm, event] { dm.SubmitEvent(event); });
            // Spaces out the arrivals. No check below depends on their order: rows are sorted by
            // computer name, and identifiers are only tested for their range.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Gives the last thread time to hand in its event before the module is released.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Must come before the joins: the threads wait for this lock, so joining them while it is
        // held would never return.
        busy.unlock();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    // One group: three object look-ups, one draw (two statements counted),
    // one insert, two counts; one by one it would take 25.
    EXPECT_LE(dm.StatementCount() - statementsBefore, 8u);
    // Five events but four identifiers: the event whose object is missing draws none.
    EXPECT_EQ(repo_->QueueIdGenerator(), generator + 4);
    const auto rows = repo_->Rows(QStringLiteral(
        "select OBJECT_ID, OBJECT_NAME, OBJECT_TYPE, COMPUTER_NAME, "
        "APPLICATION_EXECUTED_PLATFORM, EXPECTED_EXECUTION_TIME, OBJECT_PARAMETERS, STATUS, "
        "USE_AGENT, OSUSER, APPLICATION_SUBMITTED, SUBMITED, LOG_FILE, QUEUE_ID from QUEUE "
        "order by COMPUTER_NAME"));
    ASSERT_EQ(rows.size(), 4u);
    // Maps the sorted rows back to their events. Index 2 (runner3) is left out, so row 2 is
    // runner4, which is event 3.
    const std::vector<size_t> queued = {0, 1, 3, 4};
    for (size_t r = 0; r < rows.size(); ++r) {
        const THeldEvent& event = events[queued[r]];
        const std::vector<QVariant>& row = rows[r];
        SCOPED_TRACE(event.ComputerName.toStdString());
        EXPECT_EQ(row[0].toInt(), event.OBJECT_ID);
        EXPECT_EQ(row[1].toString(),
                  event.OBJECT_ID == 500 ? QStringLiteral("Nightly load")
                                         : QStringLiteral("Weekly load"));
        EXPECT_EQ(row[2].toInt(), 300);
        EXPECT_EQ(row[3].toString(), event.ComputerName);
        // For runner4 this accepts NULL as well as an empty text, since both read as an empty
        // QString.
        EXPECT_EQ(row[4].toString(), event.ApplicationPlatform);
        if (event.ExpectedExecutionTime.isValid()) {
            EXPECT_EQ(row[5].toDateTime(), event.ExpectedExecutionTime);
        } else {
            EXPECT_TRUE(row[5].isNull());
        }
        EXPECT_EQ(DecompressBlobText(row[6].toByteArray()), event.ParametersString);
        EXPECT_EQ(row[7].toString(), "P");
        EXPECT_EQ(row[8].toInt(), 1);
        EXPECT_EQ(row[9].toString(), OSUserName());
        EXPECT_EQ(row[10].toString(), "tslyimapwatch32");
        EXPECT_EQ(row[11].toDateTime(), kT0);
        EXPECT_EQ(row[12].toString(),
                  QStringLiteral("/var/log/tly/Package_%1.log").arg(row[13].toInt()));
        // The four identifiers lie between generator + 1 and generator + 4; with the distinct
        // count below, each of them was used exactly once.
        EXPECT_GT(row[13].toLongLong(), generator);
        EXPECT_LE(row[13].toLongLong(), generator + 4);
    }
    EXPECT_EQ(repo_->Int("select count(distinct QUEUE_ID) from QUEUE"), 4);
    // Monitor 7 has events 0 and 3. Monitor 8 has 1, 2 and 4, where event 2 queued nothing but
    // still counts.
    EXPECT_EQ(
        repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where EVENT_MONITOR_ID = 7"),
        2);
    EXPECT_EQ(
        repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where EVENT_MONITOR_ID = 8"),
        3);
}

TEST_P(DMParentTest, AnEmptyLogFolderGivesARootedLogFile) {
    repo_->WriteSettings(env_.HivePath(), QString());
    repo_->AddPackage(500, QStringLiteral("Nightly load"));
    TestDM dm;
    dm.PrepareConnection();
    const std::int32_t id = dm.AddBatch(500, "runner1", kPlatform, "p", QDateTime());
    // The slash is put between folder and file name even when the folder is empty, so the path
    // starts at the root instead of being relative.
    EXPECT_EQ(repo_->Value(QStringLiteral("select LOG_FILE from QUEUE")).toString(),
              QStringLiteral("/Package_%1.log").arg(id));
    EXPECT_TRUE(repo_->Value(QStringLiteral("select EXPECTED_EXECUTION_TIME from QUEUE")).isNull());
}

// The log folder is read from the settings as they stand at each event:
// changed to a text of the same length, changed back, emptied.
TEST_P(DMParentTest, EachEventTakesTheLogFolderOfTheSettingsThen) {
    repo_->AddPackage(500, QStringLiteral("Nightly load"));
    repo_->AddMonitor({.id = 7, .objectId = 500});
    TestDM dm;
    dm.PrepareConnection();
    // The second folder has the length of the first, so a change noticed by size alone would be
    // missed; going back to the first catches a value kept from an earlier event. All five run on
    // one connected module, without a reconnect.
    for (const QString& folder :
         {QStringLiteral("/var/log/tly"), QStringLiteral("/var/log/tlz"),
          QStringLiteral("/var/log/tly"), QString(), QStringLiteral("/srv/logs/a")}) {
        SettingsStore(env_.HivePath(), settings::kSettingsRoot).Batch([&](SettingsWriter& w) {
            w.WriteString(settings::AppPropPath(settings::kLogDir_Text), folder);
        });
        EXPECT_EQ(dm.LogDir(), folder);
        const std::int32_t id = dm.QueueExecution(7, 500, "runner1", kPlatform, "p", QDateTime());
        // Looked up by its own identifier because the rows of the earlier rounds are still in the
        // table.
        EXPECT_EQ(repo_->Value(QStringLiteral("select LOG_FILE from QUEUE where QUEUE_ID = :ID"),
                               {{"ID", id}})
                      .toString(),
                  folder + QStringLiteral("/Package_%1.log").arg(id));
    }
}

TEST_P(DMParentTest, AMissingObjectQueuesNothingButTheCountStillRises) {
    repo_->AddMonitor({.id = 7, .objectId = 404});
    // A tree row without its OBJECTS row is no object either.
    repo_->Exec(
        QStringLiteral("insert into OBJECTS_TREE (OBJECT_ID, PARENT_ID, NAME, "
                       "OBJECT_TYPE) values (405, 1, 'half', 300)"));
    TestDM dm;
    dm.PrepareConnection();
    const qint64 generator = repo_->QueueIdGenerator();
    EXPECT_EQ(dm.AddBatch(404, "runner1", kPlatform, "p", QDateTime()), -1);
    EXPECT_EQ(dm.AddBatch(405, "runner1", kPlatform, "p", QDateTime()), -1);
    // Only this call raises the count to 1: AddBatch takes no monitor identifier, so the two calls
    // above leave it alone.
    EXPECT_EQ(dm.QueueExecution(7, 404, "runner1", kPlatform, "p", QDateTime()), -1);
    EXPECT_EQ(Count("QUEUE"), 0);
    // The object is looked up before an identifier is drawn, so events without an object leave no
    // gaps in the sequence.
    EXPECT_EQ(repo_->QueueIdGenerator(), generator);
    EXPECT_EQ(
        repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where EVENT_MONITOR_ID = 7"),
        1);
}

TEST_P(DMParentTest, UpdateExecutonCountCountsFromNull) {
    repo_->AddMonitor({.id = 7});
    // In SQL, NULL + 1 is NULL, so a plain increment would never start counting. NULL has to be
    // taken as 0, which gives 1 and then 2.
    repo_->Exec(QStringLiteral("update EVENT_MONITORS set NUMBER_OF_EXECUTIONS = NULL"));
    TestDM dm;
    dm.PrepareConnection();
    dm.UpdateExecutonCount(7);
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS"), 1);
    dm.UpdateExecutonCount(7);
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS"), 2);
}

TEST_P(DMParentTest, AFailedQueueInsertLeavesNeitherRowNorCountAndUsesUpItsIdentifier) {
    repo_->AddPackage(500, QStringLiteral("Nightly load"));
    repo_->AddMonitor({.id = 7, .objectId = 500});
    TestDM dm;
    dm.PrepareConnection();
    const qint64 generator = repo_->QueueIdGenerator();
    // The next identifier is taken already: the insert fails.
    repo_->Exec(QStringLiteral("insert into QUEUE (QUEUE_ID, STATUS) values (:ID, 'X')"),
                {{"ID", generator + 1}});
    // The insert and the count belong together: when the identifier turns out to be taken, the
    // count must not rise either. The draw is kept apart from them and stays in force.
    EXPECT_THROW(dm.QueueExecution(7, 500, "runner1", kPlatform, "p", QDateTime()), TlyError);
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS"), 0);
    // The one row is the blocking row inserted above.
    EXPECT_EQ(Count("QUEUE"), 1);
    // A transaction left open by the failure would hold its locks and swallow the next event's
    // work.
    EXPECT_FALSE(dm.Connection().InTransaction());
    // The identifier is used up: the next event queues with the next one
    // instead of failing on the same row again.
    EXPECT_EQ(repo_->QueueIdGenerator(), generator + 1);
    EXPECT_EQ(dm.QueueExecution(7, 500, "runner1", kPlatform, "p", QDateTime()), generator + 2);
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS"), 1);
    EXPECT_EQ(Count("QUEUE"), 2);
    EXPECT_EQ(repo_->QueueIdGenerator(), generator + 2);
}

TEST_P(DMParentTest, QueueExecutionDrawsAfterTheLastQueueAndCountsEachEvent) {
    repo_->AddPackage(500, QStringLiteral("Nightly load"));
    repo_->AddMonitor({.id = 7, .objectId = 500});
    TestDM dm;
    dm.PrepareConnection();
    const qint64 generator = repo_->QueueIdGenerator();
    // Identifiers drawn elsewhere in between are skipped, not repeated.
    EXPECT_EQ(dm.QueueExecution(7, 500, "runner1", kPlatform, "p", QDateTime()), generator + 1);
    // Drawn over the repository's own session, as another program would. The module must therefore
    // read the generator for each draw and not count on from its last identifier.
    EXPECT_EQ(TRepositoryRegistration::GetID(repo_->Db(), 2), generator + 2);
    EXPECT_EQ(dm.QueueExecution(7, 500, "runner1", kPlatform, "p", QDateTime()), generator + 3);
    EXPECT_EQ(dm.AddBatch(500, "runner1", kPlatform, "p", QDateTime()), generator + 4);
    EXPECT_EQ(dm.QueueExecution(7, 500, "runner1", kPlatform, "p", QDateTime()), generator + 5);
    // Three, not four: the row queued through AddBatch is not counted for the monitor.
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS"), 3);
    EXPECT_EQ(Count("QUEUE"), 4);
    EXPECT_EQ(repo_->QueueIdGenerator(), generator + 5);
    EXPECT_EQ(repo_->Int("select count(distinct QUEUE_ID) from QUEUE"), 4);
}

TEST_F(FileLockTest, QueueExecutionWaitsForAnotherProgramsWriteLock) {
    repo_->AddPackage(500, QStringLiteral("Nightly load"));
    repo_->AddMonitor({.id = 7, .objectId = 500});
    TestDM dm;
    dm.PrepareConnection();
    const qint64 generator = repo_->QueueIdGenerator();
    DbConnection other;
    other.OpenOdbc(repo_->Repository().OdbcConnectionString());
    other.BeginTrans();
    // Changes no value, but an update inside an open transaction takes SQLite's write lock and
    // keeps it until the commit.
    other.Execute(QStringLiteral("update NODES set NODE_NAME = NODE_NAME"));  // the write lock
    // The commit needs a thread of its own, since the main thread is held up in QueueExecution
    // meanwhile. From here until the join, only this thread uses `other`.
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.CommitTrans();
    });
    std::int32_t id = 0;
    // The lock is held for about 300 ms; the call has to wait that long and then queue normally,
    // without an error and without using up a second identifier.
    EXPECT_NO_THROW(id = dm.QueueExecution(7, 500, "runner1", kPlatform, "p", QDateTime()));
    release.join();
    EXPECT_EQ(id, generator + 1);
    EXPECT_EQ(Count("QUEUE"), 1);
    EXPECT_EQ(repo_->Int("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS"), 1);
}

TEST_P(DMParentTest, GetIDFailsWithoutARowAndBeyond32Bits) {
    DbConnection& db = repo_->Db();
    const qint64 generator = repo_->QueueIdGenerator();
    EXPECT_EQ(TRepositoryRegistration::GetID(db, 2), generator + 1);
    EXPECT_EQ(TRepositoryRegistration::GetID(db, 2), generator + 2);
    // The generator has no row of type 99: GetID throws and does not start a new sequence.
    EXPECT_THROW(TRepositoryRegistration::GetID(db, 99), TlyError);
    // Puts the generator at 2147483647, the largest 32-bit identifier, so the next draw would be
    // 2147483648 and no longer fit.
    repo_->Exec(QStringLiteral("update ID_GENERATOR set ID = :ID where ID_TYPE = 2"),
                {{"ID", qint64(std::numeric_limits<std::int32_t>::max())}});
    EXPECT_THROW(TRepositoryRegistration::GetID(db, 2), TlyError);
    // The refused draw is undone: the stored value stays at the limit, and no transaction remains
    // open.
    EXPECT_EQ(repo_->QueueIdGenerator(), std::numeric_limits<std::int32_t>::max());
    EXPECT_FALSE(db.InTransaction());
}

// Runs each TEST_P above once per back end, so their expectations must hold on both. The TEST_F
// cases choose their back end in SetUp and need no entry here.
INSTANTIATE_TEST_SUITE_P(Repositories, DMParentTest,
                         ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::PostgreSQL),
                         KindName);

}  // namespace
}  // namespace tly::monitors::test
