// Identifiers drawn at the same time by two processes with four threads each
// (every thread on its own connection) are all distinct, and the generator
// ends exactly as many higher, on SQLite and on PostgreSQL. A writer killed
// in the middle of its draws loses none that it saw committed.
#include "FrameTestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <set>

namespace tly::monitors::test {
namespace {

class GetIDConcurrencyTest : public ::testing::TestWithParam<RepositoryKind> {};

TEST_P(GetIDConcurrencyTest, TwoProcessesOfFourThreadsNeverShareAnIdentifier) {
    constexpr int kProcesses = 2;
    constexpr int kThreads = 4;
    constexpr int kCalls = 500;
    FrameEnvironment env;
    FrameRepository repo(GetParam(), env.Folder());
    QString connectionString = repo.Repository().OdbcConnectionString();
    if (!repo.Postgres()) {
        connectionString += QStringLiteral(";Timeout=60000");  // wait for the file's write lock
    }
    const qint64 before = repo.QueueIdGenerator();

    std::vector<std::unique_ptr<QProcess>> processes;
    for (int p = 0; p < kProcesses; ++p) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(GETID_PROBE),
                       {connectionString, QString::number(kThreads), QString::number(kCalls)});
        ASSERT_TRUE(process->waitForStarted());
        processes.push_back(std::move(process));
    }
    std::set<qint64> ids;
    qsizetype lines = 0;
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(10 * 60 * 1000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        for (const QByteArray& line : process->readAllStandardOutput().split('\n')) {
            if (!line.isEmpty()) {
                ids.insert(line.toLongLong());
                ++lines;
            }
        }
    }
    constexpr int kTotal = kProcesses * kThreads * kCalls;
    EXPECT_EQ(lines, kTotal);
    EXPECT_EQ(ids.size(), static_cast<size_t>(kTotal));
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(*ids.begin(), before + 1);
    EXPECT_EQ(*ids.rbegin(), before + kTotal);
    EXPECT_EQ(repo.QueueIdGenerator(), before + kTotal);
}

// The file repository keeps a write-ahead log: a writer killed with SIGKILL
// leaves every identifier it saw committed in the file, and the file whole.
TEST(FileRepositoryKill, AKilledWriterLosesNoCommittedDraw) {
    FrameEnvironment env;
    FrameRepository repo(RepositoryKind::Sqlite, env.Folder());
    const QString connectionString =
        repo.Repository().OdbcConnectionString() + QStringLiteral(";Timeout=60000");
    EXPECT_EQ(repo.Value(QStringLiteral("PRAGMA journal_mode")).toString(), "wal");

    QProcess writer;
    writer.start(QStringLiteral(GETID_PROBE), {connectionString, QStringLiteral("2"),
                                               QStringLiteral("0")});
    ASSERT_TRUE(writer.waitForStarted());
    QByteArray output;
    while (output.count('\n') < 2000) {
        ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().toStdString();
        output += writer.readAllStandardOutput();
    }
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished());
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);
    output += writer.readAllStandardOutput();

    // Only whole lines count: the last one may have been cut by the kill.
    output.truncate(output.lastIndexOf('\n'));
    qint64 highest = 0;
    for (const QByteArray& line : output.split('\n')) {
        highest = std::max(highest, line.toLongLong());
    }
    ASSERT_GT(highest, 0);
    EXPECT_GE(repo.QueueIdGenerator(), highest);
    EXPECT_EQ(repo.Value(QStringLiteral("PRAGMA integrity_check")).toString(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Repositories, GetIDConcurrencyTest,
                         ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::PostgreSQL),
                         KindName);

}  // namespace
}  // namespace tly::monitors::test
