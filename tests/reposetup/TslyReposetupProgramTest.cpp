// The tslyreposetup program as an administrator runs it: scripts found in
// "Repository" beside the program, the password from the environment or
// standard input, the log on standard output and a useful exit code.
#include "MariaDbServer.h"
#include "QtPrinters.h"
#include "TestDatabases.h"

#include "DbConnection.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tly::test::PostgresTestServer;
using tly::test::SqliteTestFile;

struct ProgramRun {
    int exitCode = -1;
    QStringList out;
    QString err;
};

ProgramRun RunProgram(const QStringList& arguments, const QMap<QString, QString>& environment = {},
                      const QByteArray& input = {}) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        env.insert(it.key(), it.value());
    }
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TSLYREPOSETUP_PROGRAM), arguments);
    EXPECT_TRUE(program.waitForStarted());
    program.write(input);
    program.closeWriteChannel();
    EXPECT_TRUE(program.waitForFinished(120000));
    ProgramRun run;
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = QString::fromUtf8(program.readAllStandardOutput()).split('\n');
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
}

TEST(TslyReposetupProgram, CreatesAFileRepositoryWithTheScriptsBesideIt) {
    SqliteTestFile file("repository.db");  // also sets up the private driver configuration
    const QStringList arguments = {"--type",    "MS Access", "--file",
                                   file.Path(), "--drop",    "--create"};
    const ProgramRun first = RunProgram(arguments);
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_FALSE(first.out.contains("Following Error happened:"));
    EXPECT_TRUE(first.out.contains("CREATE TABLE QUEUE ("));
    EXPECT_TRUE(first.err.contains("tslyreposetup: 60 statements run, 0 failed"))
        << first.err.toStdString();
    EXPECT_EQ(file.Sql("select ID from ID_GENERATOR where ID_TYPE=2").trimmed(), "1007");

    // Again, on the repository just made: the same log and the same result.
    const ProgramRun second = RunProgram(arguments);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(second.out, first.out);

    // Creating over it without dropping: the failures are logged, the run
    // goes on, and the exit code says so.
    const ProgramRun third = RunProgram({"--type", "MS Access", "--file", file.Path(), "--create"});
    EXPECT_EQ(third.exitCode, 1);
    // Only the journal mode, which may be set again, succeeds.
    EXPECT_EQ(third.out.count("Following Error happened:"), 37);
    EXPECT_TRUE(third.err.contains("tslyreposetup: 38 statements run, 37 failed"));
}

TEST(TslyReposetupProgram, PostgreSQLWithThePasswordFromTheEnvironment) {
    PostgresTestServer& server = PostgresTestServer::Shared();
    const QString database = server.CreateDatabase("reposetup");
    const QString connection = QString(
                                   "DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=%1;"
                                   "Database=%2")
                                   .arg(server.Port())
                                   .arg(database);
    const QStringList arguments = {"--type", "PostgreSQL",  "--connection-string", connection,
                                   "--user", server.User(), "--password-env",      "REPO_PASSWORD",
                                   "--drop", "--create"};
    const ProgramRun run = RunProgram(arguments, {{"REPO_PASSWORD", server.Password()}});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("59 statements run, 0 failed"));
    EXPECT_EQ(server.Psql(database, "select count(*) from object_types").trimmed(), "3");

    // A wrong password: nothing runs, and no password is shown.
    const ProgramRun refused = RunProgram(arguments, {{"REPO_PASSWORD", "not-the-password"}});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, QStringList{""});
    EXPECT_FALSE(refused.err.contains("not-the-password")) << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains(server.Password()));

    // The password itself is refused on the command line.
    const ProgramRun onCommandLine = RunProgram(
        {"--type", "PostgreSQL", "--connection-string", connection + ";PWD=x", "--create"});
    EXPECT_EQ(onCommandLine.exitCode, 2);
    EXPECT_TRUE(onCommandLine.err.contains("names a password"));
}

TEST(TslyReposetupProgram, MariaDbWithThePasswordOnStandardInput) {
    if (!tly::test::MariaDbServer::Available()) {
        GTEST_SKIP() << "the MariaDB server or its ODBC driver is not installed";
    }
    tly::test::MariaDbServer& server = tly::test::MariaDbServer::Shared();
    const tly::test::MariaDbDatabase db = server.CreateDatabase();
    const QStringList arguments = {"--type",
                                   "MySql",
                                   "--connection-string",
                                   db.connectionStringWithoutPassword,
                                   "--password-stdin",
                                   "--drop",
                                   "--create"};
    const ProgramRun run = RunProgram(arguments, {}, db.password.toUtf8() + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("60 statements run, 0 failed")) << run.err.toStdString();
    EXPECT_EQ(server.AdminSql("select count(*) from " + db.name + ".OBJECTS_TREE").trimmed(), "2");
    const ProgramRun again = RunProgram(arguments, {}, db.password.toUtf8() + "\n");
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, run.out);
}

// The repository holds connection passwords and the users' password column:
// the file and its write-ahead log are readable by their owner only.
TEST(TslyReposetupProgram, TheFileRepositoryAndItsLogAreTheOwnersOnly) {
    tly::test::OdbcTestIni::Instance();
    QTemporaryDir dir;
    const QString path = dir.filePath("repository.db");
    const mode_t previous = ::umask(022);
    const ProgramRun run = RunProgram({"--type", "MS Access", "--file", path, "--create"});
    ::umask(previous);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto mode = [](const QString& file) {
        struct stat info {};
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_mode & 0777
                                                                       : 01000u;
    };
    EXPECT_EQ(mode(path), 0600u);

    // The write-ahead log and its index exist while a connection is open.
    tly::DbConnection connection;
    connection.OpenOdbc("DRIVER={SQLite3};Database=" + path + ";NoCreat=1");
    connection.BeginTrans();
    connection.ExecuteDirect("update ID_GENERATOR set ID=ID+1");
    EXPECT_EQ(mode(path + "-wal"), 0600u);
    EXPECT_EQ(mode(path + "-shm"), 0600u);
    connection.RollbackTrans();
}

TEST(TslyReposetupProgram, UsageErrorsRunNothing) {
    const ProgramRun noType = RunProgram({"--dsn", "x", "--create"});
    EXPECT_EQ(noType.exitCode, 2);
    EXPECT_TRUE(noType.err.contains("--type is required"));
    const ProgramRun help = RunProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.join('\n').contains("--password-stdin"));
}

}  // namespace
