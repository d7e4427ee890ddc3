// The replay of held events by the HTTP program's data module against fresh
// repositories on SQLite and PostgreSQL: an event whose earlier commit is in
// doubt carries the identifier it drew, and is queued again only when no
// row of this program holds that identifier.
#include "FrameTestSupport.h"
#include "HTTPMonitorDMUn.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tly::monitors::test {
namespace {

class HeldEventsReplayTest : public ::testing::TestWithParam<RepositoryKind> {
  protected:
    void SetUp() override {
        repo_ = std::make_unique<FrameRepository>(GetParam(), env_.Folder());
        repo_->WriteSettings(env_.HivePath(), QStringLiteral("/var/log/tly"));
        repo_->AddPackage(500, QStringLiteral("Nightly load"));
        repo_->AddMonitor({.id = 7, .type = 383, .objectId = 500, .connectionId = 60});
    }
    qint64 Rows() { return repo_->Int(QStringLiteral("select count(*) from QUEUE")); }

    FrameEnvironment env_;
    std::unique_ptr<FrameRepository> repo_;
};

TEST_P(HeldEventsReplayTest, ADrawnIdentifierIsLookedUpBeforeTheEventIsQueuedAgain) {
    struct Case {
        const char* name;
        int drawnOffset;        // from the identifier of the row queued first
        const char* submitter;  // that row's APPLICATION_SUBMITTED; nullptr: as queued
        qint64 rowsAfter;
    };
    const Case cases[] = {
        {"committed after all", 0, nullptr, 1},
        {"rolled back", 1000, nullptr, 2},
        {"the identifier is another program's row", 0, "OTHERPROGRAM", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repo_->Exec(QStringLiteral("delete from QUEUE"));
        repo_->Exec(QStringLiteral("update EVENT_MONITORS set NUMBER_OF_EXECUTIONS = 0"));
        THTTPMonitorDM dm;
        dm.PrepareConnection();
        const QString parameters = QStringLiteral("<Monitor ID>=7,<HTTP Monitor Url>=run");
        const std::int32_t first =
            dm.QueueExecution(7, 500, QStringLiteral("host1"), QStringLiteral("Windows (32-bit)"),
                              parameters, QDateTime());
        ASSERT_GT(first, 0);
        if (c.submitter != nullptr) {
            repo_->Exec(QStringLiteral("update QUEUE set APPLICATION_SUBMITTED = :A"),
                        {{"A", QString::fromLatin1(c.submitter)}});
        }
        const QString folder =
            env_.Folder() + QStringLiteral("/held_") + QString::fromLatin1(c.name);
        {
            THeldEvents store(folder, 10);
            ASSERT_TRUE(
                store.Append({7, 500, QStringLiteral("host1"), QStringLiteral("Windows (32-bit)"),
                              parameters, QDateTime(), first + c.drawnOffset}));
        }
        dm.SetHeldEvents(folder, 10);
        dm.ReplayHeldEvents();
        EXPECT_EQ(Rows(), c.rowsAfter);
        EXPECT_EQ(repo_->Int(QStringLiteral("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS")),
                  c.rowsAfter);
        EXPECT_EQ(dm.QueueStatus().Held, 0);
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
        dm.DataModuleDestroy();
    }
}

INSTANTIATE_TEST_SUITE_P(Repositories, HeldEventsReplayTest,
                         ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::PostgreSQL),
                         KindName);

}  // namespace
}  // namespace tly::monitors::test
