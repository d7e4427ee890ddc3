// The headless repository creation command (tslyreposetup): drops, creates
// and populates a repository of a given database type on a given ODBC
// connection with the shipped scripts, printing the runner's log.
#pragma once

#include "ScriptRunner.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tly::reposetup {

// Exit codes of the command.
inline constexpr int kExitSucceeded = 0;
// or text not run, or stopped, or the repository named lacks a table created
inline constexpr int kExitStatementsFailed = 1;
inline constexpr int kExitNotRun = 2;            // usage, password, connection or script file

struct RepoSetupOptions {
    QString databaseType;
    QString connectionString;  // ODBC, without the password
    QString file;              // --file: the repository file, absolute
    QString user;
    QString passwordVariable;  // read the password from this environment variable
    bool passwordFromStdin = false;
    bool dropObjects = false;
    bool createObjects = false;
    QString scriptFolder;  // empty: "Repository" beside the program
    bool help = false;
};

struct ParsedArguments {
    std::optional<RepoSetupOptions> options;
    QString error;  // set when options is empty
};

// Parses the arguments (without the program name).
ParsedArguments ParseRepoSetupArguments(const QStringList& arguments);
QString RepoSetupUsage();

// True when an ODBC connection string names a password (PWD= or Password=).
bool NamesPassword(const QString& connectionString);

// An error text without the values of password items and with every
// occurrence of the password replaced by "***".
QString WithoutPassword(const QString& text, const QString& password);

// The ODBC connection string with the user and the password appended, in
// the syntax of the driver it names. Throws TlyError when that driver cannot
// take them.
QString CompleteConnectionString(const RepoSetupOptions& options, const QString& password);

// The tables that a CREATE_OBJECTS.SQL text creates, in its order.
QStringList CreatedTables(const QStringList& scriptLines);

// What the command needs from the outside: the password sources and the
// repository connection. Tests replace none of them but the streams.
struct RepoSetupEnvironment {
    std::function<QString(const QString& name)> environment;
    std::function<std::optional<QString>()> readStdinLine;
    std::function<void(const QString& line)> out;  // the log
    std::function<void(const QString& line)> err;  // captions, summary and errors
    // Polled before each statement: true ends the run there (a signal).
    std::function<bool()> stopRequested;
    // Opens the connection (closing the one before); the returned executor
    // runs statements on it. After a creation it opens the repository named
    // once more to check its tables.
    std::function<ExecOutcome(const QString& connectionString, StatementExecutor& executor)>
        connect;
    QString programFolder;
};

// Runs the command; returns its exit code.
int RunRepoSetup(const RepoSetupOptions& options, const RepoSetupEnvironment& environment);

}  // namespace tly::reposetup
