// The "Interbase" scripts on the real Firebird 3 engine (embedded, through
// isql: Debian has no Firebird ODBC driver).
#include "FirebirdIsqlSession.h"
#include "QtPrinters.h"
#include "RepositoryChecks.h"
#include "RepositoryScripts.h"
#include "ScriptRunner.h"

#include <gtest/gtest.h>

namespace tly::reposetup::test {
namespace {

const QString kShipped = QStringLiteral(TESSALY_REPOSITORY_SCRIPTS_DIR);

RunResult RunScripts(RepositorySession& session, bool drop, bool create, QStringList* log) {
    RunObserver observer;
    observer.log = [log](const QString& line) { log->append(line); };
    ScriptRunner runner("Interbase", observer);
    return runner.Run(
        {kShipped, drop, create}, [] { return ExecOutcome{}; }, session.Executor());
}

TEST(InterbaseScripts, DropCreatePopulateTwiceOnFirebird) {
    if (!FirebirdIsqlSession::Available()) {
        GTEST_SKIP() << "isql-fb is not installed";
    }
    FirebirdIsqlSession session;
    ASSERT_TRUE(session.ok()) << session.error().toStdString();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        QStringList log;
        const RunResult result = RunScripts(session, true, true, &log);
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        EXPECT_EQ(result.StatementsFailed(), 0) << log.join('\n').toStdString();
        EXPECT_EQ(result.StatementsRun(), 22 + 30 + 7);
        EXPECT_TRUE(result.Succeeded());
        EXPECT_FALSE(log.contains("Following Error happened:"));
        CheckFirstRows(session);
    }
    CheckIdentifierDrawing(session);
    CheckSuiteStatements(session);
}

TEST(InterbaseScripts, ReservedColumnNameIsQuotedAsTheEngineNeeds) {
    if (!FirebirdIsqlSession::Available()) {
        GTEST_SKIP() << "isql-fb is not installed";
    }
    FirebirdIsqlSession session;
    ASSERT_TRUE(session.ok()) << session.error().toStdString();
    // DEC is a reserved word of Firebird: written bare, the table is refused.
    EXPECT_FALSE(session.Execute("CREATE TABLE T1 (DEC NUMERIC(1,0))").ok);
    EXPECT_TRUE(session.Execute("CREATE TABLE T1 (\"DEC\" NUMERIC(1,0))").ok);
}

TEST(InterbaseScripts, FailedStatementsAreLoggedAndTheRunGoesOn) {
    if (!FirebirdIsqlSession::Available()) {
        GTEST_SKIP() << "isql-fb is not installed";
    }
    FirebirdIsqlSession session;
    ASSERT_TRUE(session.ok()) << session.error().toStdString();
    QStringList log;
    ASSERT_TRUE(RunScripts(session, false, true, &log).Succeeded());
    // Creating again over an existing repository: every table, index and first
    // row is refused, and each failure is logged after its terminator line.
    log.clear();
    const RunResult again = RunScripts(session, false, true, &log);
    EXPECT_EQ(again.StatementsFailed(), 30 + 7);
    EXPECT_EQ(log.count("Following Error happened:"), 37);
    const qsizetype first = log.indexOf("Following Error happened:");
    ASSERT_GT(first, 0);
    EXPECT_EQ(log.at(first - 1), ";");
    EXPECT_FALSE(log.at(first + 1).isEmpty());
    EXPECT_EQ(log.at(first + 2), "");
}

}  // namespace
}  // namespace tly::reposetup::test
