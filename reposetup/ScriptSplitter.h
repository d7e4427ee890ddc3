// Splitting of a repository script into statements. A statement is the text
// between two terminator lines; a terminator line is a line that, with its
// blanks trimmed and upper-cased, equals the terminator of the database type.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tly::reposetup {

// The database types that the repository scripts exist for, as the wizard's
// type box names them.
inline constexpr const char* kPostgreSQL = "PostgreSQL";
inline constexpr const char* kMySql = "MySql";
inline constexpr const char* kInterbase = "Interbase";
inline constexpr const char* kMSSqlServer = "MS Sql Server";
inline constexpr const char* kOracle = "Oracle";
inline constexpr const char* kMSAccess = "MS Access";

// The terminator line of a database type: "/" for "Oracle", "GO" for
// "MS Sql Server", ";" for every other type.
QString StatementTerminator(const QString& databaseType);

// True when the line is a terminator line for `terminator`.
bool IsTerminatorLine(const QString& line, const QString& terminator);

// The lines of a script text: breaks at CR LF, LF or CR; a break at the very
// end does not start another line.
QStringList ScriptLines(const QString& text);

struct ScriptStatement {
    QString text;            // its lines, unchanged, joined by "\n"
    int firstLine = 0;       // 0-based index of its first line
    int terminatorLine = 0;  // 0-based index of the terminator line that ends it
};

struct SplitScript {
    QList<ScriptStatement> statements;
    // The lines after the last terminator line (all lines when there is
    // none). They are never run.
    QStringList trailingLines;
    int trailingFirstLine = 0;

    // True when the trailing lines hold anything but blanks: text that looks
    // like a statement but is not run.
    bool HasTextNotRun() const;
    QString TextNotRun() const;  // the trailing lines joined by "\n", trimmed
};

// Splits script lines into the statements that the runner executes.
SplitScript SplitScriptLines(const QStringList& lines, const QString& terminator);

}  // namespace tly::reposetup
