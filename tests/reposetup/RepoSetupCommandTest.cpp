/*
 * Checks the repository setup command from its arguments to its exit code without a database. The
 * first tests call the parsing, connection string and password masking functions directly. The
 * RunRepoSetupTest fixture then writes small scripts into a temporary folder and replaces
 * environment variables, standard input, output and the connection with lambdas that record into
 * its members. A test adjusts options, scripts or stub state, calls Run, and compares the recorded
 * statements and lines.
 */
#include "QtPrinters.h"
#include "RepoSetupCommand.h"
#include "RepositoryScripts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly::reposetup {
namespace {

TEST(ParseRepoSetupArguments, Accepted) {
    // A data source name with ";" is put in braces, since a bare one would end the value. A file
    // for MS Access is opened through the SQLite3 driver, and a full connection string is passed
    // on unchanged.
    const struct {
        QStringList arguments;
        const char* connectionString;
        bool drop;
        bool create;
    } cases[] = {
        {{"--type", "PostgreSQL", "--dsn", "repo", "--drop", "--create"}, "DSN=repo", true, true},
        {{"--type=MySql", "--dsn", "my;repo", "--create"}, "DSN={my;repo}", false, true},
        {{"--type", "MS Access", "--file", "/tmp/r.db", "--drop"},
         "DRIVER={SQLite3};Database=/tmp/r.db",
         true,
         false},
        {{"--type", "MS Sql Server", "--connection-string",
          "DRIVER={FreeTDS};Server=db;Database=repo", "--create"},
         "DRIVER={FreeTDS};Server=db;Database=repo",
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ParsedArguments parsed = ParseRepoSetupArguments(c.arguments);
        // Must be an ASSERT: the lines below dereference the optional.
        ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
        EXPECT_EQ(parsed.options->connectionString, c.connectionString);
        EXPECT_EQ(parsed.options->dropObjects, c.drop);
        EXPECT_EQ(parsed.options->createObjects, c.create);
    }
}

TEST(ParseRepoSetupArguments, RefusedWithAClearError) {
    // Type names are matched with their case, so "postgresql" is refused though "PostgreSQL" is
    // accepted. Password keys inside a connection string are found regardless of case and
    // surrounding blanks, as "pwd" and " Password = x" show.
    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{"--dsn", "repo", "--create"}, "--type is required"},
        {{"--type", "Sybase", "--dsn", "repo", "--create"}, "unknown database type \"Sybase\""},
        {{"--type", "postgresql", "--dsn", "repo", "--create"},
         "unknown database type \"postgresql\""},
        {{"--type", "MySql", "--create"},
         "give exactly one of --dsn, --file and --connection-string"},
        {{"--type", "MySql", "--dsn", "a", "--file", "b", "--create"},
         "give exactly one of --dsn, --file and --connection-string"},
        {{"--type", "MySql", "--dsn", "repo"}, "choose --drop, --create or both"},
        {{"--type", "MS Access", "--file", "/tmp/x/semi;colon.db", "--create"},
         "The setting \"--file\" holds \";\", which the ODBC driver \"SQLite3\" cannot take in "
         "a value"},
        {{"--type", "MySql", "--dsn", "repo", "--create", "--password", "secret"},
         "a password is never given on the command line: use --password-env or --password-stdin"},
        {{"--type", "MySql", "--dsn", "repo", "--create", "--password=secret"},
         "a password is never given on the command line: use --password-env or --password-stdin"},
        {{"--type", "MySql", "--connection-string", "DSN=repo;pwd=secret", "--create"},
         "the connection string names a password: use --password-env or --password-stdin"},
        {{"--type", "MySql", "--connection-string", "DSN=repo; Password = x", "--create"},
         "the connection string names a password: use --password-env or --password-stdin"},
        {{"--type", "MySql", "--dsn", "repo", "--create", "--password-env", "P",
          "--password-stdin"},
         "give --password-env or --password-stdin, not both"},
        {{"--type", "MySql", "--dsn", "repo", "--create", "extra"}, "unexpected argument: extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ParsedArguments parsed = ParseRepoSetupArguments(c.arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.error, c.error);
    }
    // Only the presence of a message is checked here, not its wording.
    EXPECT_FALSE(ParseRepoSetupArguments({"--bogus"}).error.isEmpty());
}

TEST(ParseRepoSetupArguments, HelpNamesNoSecret) {
    const ParsedArguments parsed = ParseRepoSetupArguments({"--help"});
    ASSERT_TRUE(parsed.options);
    EXPECT_TRUE(parsed.options->help);
    const QString usage = RepoSetupUsage();
    EXPECT_TRUE(usage.contains("--password-env"));
    // The blank after the name keeps this from matching --password-env and --password-stdin, which
    // the usage does list.
    EXPECT_FALSE(usage.contains("--password "));
}

TEST(CompleteConnectionString, AppendsUserAndPassword) {
    RepoSetupOptions options;
    options.connectionString = "DSN=repo";
    // Without user and password nothing is appended, not even empty UID or PWD keys.
    EXPECT_EQ(CompleteConnectionString(options, ""), "DSN=repo");
    options.user = "admin";
    // A value with ";" or "}" is braced and each "}" in it doubled: s;cret} becomes {s;cret}}},
    // where the last brace closes the value.
    EXPECT_EQ(CompleteConnectionString(options, "s;cret}"), "DSN=repo;UID=admin;PWD={s;cret}}}");
    options.connectionString = "DRIVER={X};";
    // The string already ends in ";", so no second separator is added, and a plain value gets no
    // braces.
    EXPECT_EQ(CompleteConnectionString(options, "pw"), "DRIVER={X};UID=admin;PWD=pw");
}

TEST(WithoutPassword, StripsPasswordValues) {
    EXPECT_FALSE(
        WithoutPassword("connect DSN=a;UID=u;PWD=secret;X=1 failed", "").contains("secret"));
    // A braced value runs to its closing brace. Cutting at the first ";" would leave "cret}" in
    // the text.
    EXPECT_FALSE(WithoutPassword("Password={se;cret} bad", "").contains("cret"));
    // The second argument is the password itself, which is masked even in free text without a key
    // before it.
    EXPECT_EQ(WithoutPassword("user u with hunter2 denied", "hunter2"), "user u with *** denied");
    EXPECT_EQ(WithoutPassword("nothing here", ""), "nothing here");
}

// Starts each test from a run that would succeed: three scripts with one statement each, a
// connection that opens, and both dropping and creating switched on. Tests then change just the
// part they are about.
class RunRepoSetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(dir.path()).mkpath("Repository/MySql"));
        Write(kDropObjectsFile, "drop 1\n;\n");
        Write(kCreateObjectsFile, "create 1\n;\n");
        Write(kPopulateObjectsFile, "populate 1\n;\n");
        // An unset variable yields a null string.
        environment.environment = [this](const QString& name) { return variables.value(name); };
        // Empty until a test sets stdinLine, which plays the part of input that has ended.
        environment.readStdinLine = [this]() -> std::optional<QString> { return stdinLine; };
        environment.out = [this](const QString& line) { out.append(line); };
        environment.err = [this](const QString& line) { err.append(line); };
        environment.connect = [this](const QString& connectionString, StatementExecutor& executor) {
            connectedWith = connectionString;
            if (connectFails) {
                // The failure text repeats the whole connection string on purpose, password
                // included, so that a test can see whether the command masks it.
                return ExecOutcome::Failed("cannot connect with " + connectionString);
            }
            // The executor is handed back through the reference parameter. It records a statement
            // before refusing it, so sent also holds those that failed.
            executor = [this](const QString& statement) {
                sent.append(statement);
                return statement.contains("FAIL") ? ExecOutcome::Failed("refused") : ExecOutcome{};
            };
            return ExecOutcome{};
        };
        environment.programFolder = dir.path();
        options.databaseType = "MySql";
        options.connectionString = "DSN=repo";
        options.user = "admin";
        options.dropObjects = true;
        options.createObjects = true;
    }
    // Replaces the script's former content. A failed ASSERT leaves only this helper, not the
    // calling test.
    void Write(const char* file, const QByteArray& text) {
        QFile out(ScriptPath(ScriptFolder(dir.path()), "MySql", QLatin1String(file)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    }
    int Run() { return RunRepoSetup(options, environment); }

    QTemporaryDir dir;
    RepoSetupEnvironment environment;
    RepoSetupOptions options;
    QMap<QString, QString> variables;
    std::optional<QString> stdinLine;
    QStringList out, err, sent;
    QString connectedWith;
    bool connectFails = false;
};

TEST_F(RunRepoSetupTest, SucceedsWithTheScriptsBesideTheProgram) {
    EXPECT_EQ(Run(), kExitSucceeded);
    EXPECT_EQ(sent, (QStringList{"drop 1", "create 1", "populate 1"}));
    // The terminator lines are logged but not sent, which is why this list is twice as long as the
    // one before.
    EXPECT_EQ(out, (QStringList{"drop 1", ";", "create 1", ";", "populate 1", ";"}));
    EXPECT_EQ(connectedWith, "DSN=repo;UID=admin");
    EXPECT_TRUE(err.contains("Execution completed"));
    EXPECT_EQ(err.last(), "tslyreposetup: 3 statements run, 0 failed");
}

TEST_F(RunRepoSetupTest, AFailedStatementGivesExitCodeOne) {
    Write(kCreateObjectsFile, "create FAIL\n;\ncreate 2\n;\n");
    EXPECT_EQ(Run(), kExitStatementsFailed);
    // Drop, the refused create, create 2 and populate: a failure stops neither its own script nor
    // the next one.
    EXPECT_EQ(sent.size(), 4);
    EXPECT_TRUE(out.contains("Following Error happened:"));
    EXPECT_EQ(err.last(), "tslyreposetup: 4 statements run, 1 failed");
}

TEST_F(RunRepoSetupTest, TextNotRunGivesExitCodeOneAndIsReported) {
    // A statement ends at a line holding only ";". The semicolon at the end of the insert line
    // does not count, so this text is still open when the script ends.
    Write(kPopulateObjectsFile, "populate 1\n;\ninsert into x values (1);\n");
    // No statement was refused here; the leftover text alone makes the run fail.
    EXPECT_EQ(Run(), kExitStatementsFailed);
    EXPECT_FALSE(sent.contains("insert into x values (1);"));
    EXPECT_TRUE(err.contains("insert into x values (1);"));
}

TEST_F(RunRepoSetupTest, PasswordFromTheEnvironmentNeverShows) {
    options.passwordVariable = "REPO_PASSWORD";
    EXPECT_EQ(Run(), kExitNotRun);  // the variable is not set
    EXPECT_TRUE(sent.isEmpty());
    variables["REPO_PASSWORD"] = "hunter2";
    // The stub now returns an error containing PWD=hunter2, which the last check must not find in
    // the output.
    connectFails = true;
    EXPECT_EQ(Run(), kExitNotRun);
    // The real password does reach the connection; it is hidden only in what is printed.
    EXPECT_EQ(connectedWith, "DSN=repo;UID=admin;PWD=hunter2");
    EXPECT_FALSE(err.join('\n').contains("hunter2")) << err.join('\n').toStdString();
}

TEST_F(RunRepoSetupTest, PasswordFromStandardInput) {
    options.passwordFromStdin = true;
    EXPECT_EQ(Run(), kExitNotRun);  // nothing to read
    stdinLine = "from stdin";
    EXPECT_EQ(Run(), kExitSucceeded);
    EXPECT_EQ(connectedWith, "DSN=repo;UID=admin;PWD=from stdin");
}

TEST_F(RunRepoSetupTest, AStopRequestEndsTheRunBetweenStatements) {
    // Turns true once two statements have gone out, so the third is never sent.
    environment.stopRequested = [this] { return sent.size() == 2; };
    // A stopped run is incomplete and gives the failure exit code although no statement failed.
    EXPECT_EQ(Run(), kExitStatementsFailed);
    EXPECT_EQ(sent, (QStringList{"drop 1", "create 1"}));
    EXPECT_EQ(err.last(), "tslyreposetup: 2 statements run, 0 failed, stopped");
}

TEST(CreatedTables, FromTheCreationScript) {
    // Case and extra blanks do not matter, and the name may touch its bracket. The commented-out
    // table and the index are not picked up.
    EXPECT_EQ(CreatedTables({"create table QUEUE (", "  ID integer", ");",
                             "  CREATE  TABLE ID_GENERATOR(ID_TYPE integer)", "-- create table X",
                             "create index I on QUEUE (ID)"}),
              (QStringList{"QUEUE", "ID_GENERATOR"}));
}

// A run whose statements all succeed still fails when the repository that
// the arguments name does not hold a table that the script creates.
TEST_F(RunRepoSetupTest, TheRepositoryNamedIsCheckedAfterCreating) {
    // Real table names are needed here: the fixture's "create 1" names no table, which is why the
    // other tests see no SELECT among the statements sent.
    Write(kCreateObjectsFile, "create table T1 (A integer)\n;\ncreate table T2 (B integer)\n;\n");
    const struct {
        const char* missing;
        int exitCode;
    } cases[] = {{"", kExitSucceeded}, {"T2", kExitStatementsFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        sent.clear();
        err.clear();
        QStringList connections;
        // Replaces the fixture's stub and captures locals of this loop pass by reference, so it
        // may only be called by the Run below.
        environment.connect = [&](const QString& connectionString, StatementExecutor& executor) {
            connections.append(connectionString);
            executor = [&](const QString& statement) {
                sent.append(statement);
                // An empty text is contained in every string, hence the test for it first. Only
                // the SELECT is refused; "create table T2" itself still succeeds, so the failure
                // can come from the check alone.
                const bool absent = *c.missing != 0 && statement.startsWith("SELECT") &&
                                    statement.contains(QLatin1String(c.missing));
                return absent ? ExecOutcome::Failed("no such table") : ExecOutcome{};
            };
            return ExecOutcome{};
        };
        EXPECT_EQ(Run(), c.exitCode);
        // One connection runs the scripts and a second one, with the same string, makes the check.
        EXPECT_EQ(connections, (QStringList{"DSN=repo;UID=admin", "DSN=repo;UID=admin"}));
        // The condition 1=0 returns no rows, yet the statement still fails if the table does not
        // exist.
        EXPECT_TRUE(sent.contains("SELECT * FROM T1 WHERE 1=0")) << sent.join('|').toStdString();
        if (c.exitCode != kExitSucceeded) {
            EXPECT_EQ(err.last(),
                      "tslyreposetup: the repository named does not hold the table T2: no such "
                      "table");
        }
    }
}

TEST_F(RunRepoSetupTest, AMissingScriptFolderRunsNothing) {
    // A folder given in the options is used instead of the one beside the program, where valid
    // scripts do exist.
    options.scriptFolder = dir.filePath("nowhere");
    EXPECT_EQ(Run(), kExitNotRun);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(err.last().contains("DROP_OBJECTS.SQL")) << err.last().toStdString();
}

}  // namespace
}  // namespace tly::reposetup
