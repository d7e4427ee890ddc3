/*
 * Runs SQL by piping text into a fresh isql-fb process for each call and reading back what it
 * prints. The constructor first creates the database file inside the session's temporary folder,
 * and later calls work only if that succeeded. Execute and Select both write their parameters into
 * the statement with WithLiterals and hand the script to RunIsql, which turns exit code and error
 * output into an ExecOutcome. No connection or transaction is carried from one call to the next;
 * the file is the only shared state.
 */
#include "FirebirdIsqlSession.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tly::reposetup::test {

namespace {

// Empty when the program is not on the PATH, which is what Available tests.
QString Isql() {
    return QStandardPaths::findExecutable("isql-fb");
}

// How isql writes a null value in its list output.
constexpr const char* kNull = "<null>";

}  // namespace

bool FirebirdIsqlSession::Available() {
    return !Isql().isEmpty();
}

FirebirdIsqlSession::FirebirdIsqlSession() {
    if (!dir_.isValid()) {
        error_ = "cannot create a temporary folder";
        return;
    }
    database_ = dir_.filePath("repository.fdb");
    QProcess isql;
    // Merged, so that the error text below holds all that isql printed, whichever stream it used.
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(Isql(), {"-q"});
    isql.write(QString("CREATE DATABASE '%1' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET "
                       "UTF8;\n")
                   .arg(database_)
                   .toUtf8());
    // End of input is what makes isql finish; without it the wait would run into its limit of 60
    // seconds.
    isql.closeWriteChannel();
    if (!isql.waitForFinished(60000) || isql.exitCode() != 0) {
        error_ = "isql-fb: " + QString::fromUtf8(isql.readAll());
    }
}

QString FirebirdIsqlSession::WithLiterals(const QString& sql, const QVariantMap& params) {
    QString text = sql;
    // Longest names first, so that :ID does not eat the start of :ID_TYPE.
    QStringList names = params.keys();
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& name : names) {
        const QVariant& value = params.value(name);
        QString literal;
        // Null is tested before the type, so a missing value is written as NULL and not as an
        // empty or zero literal.
        if (value.isNull()) {
            literal = "NULL";
        } else if (value.typeId() == QMetaType::QDateTime) {
            literal = "TIMESTAMP '" + value.toDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz") + "'";
        } else if (value.typeId() == QMetaType::QByteArray) {
            // The bytes 01 AB become X'01ab'.
            literal = "X'" + QString::fromLatin1(value.toByteArray().toHex()) + "'";
        } else if (value.typeId() == QMetaType::QString) {
            // Quotes inside the text are doubled: O'Neil becomes 'O''Neil'.
            literal = "'" + value.toString().replace("'", "''") + "'";
        } else {
            literal = value.toString();
        }
        // The match ignores case and must end at a word boundary. An underscore counts as part of
        // a word, so :ID_TYPE is not touched when ID is replaced.
        text.replace(
            QRegularExpression(":" + name + "\\b", QRegularExpression::CaseInsensitiveOption),
            literal);
    }
    return text;
}

ExecOutcome FirebirdIsqlSession::RunIsql(const QString& input, QString* output) {
    QProcess isql;
    // With -b isql stops at the first error instead of going on with the rest of the input.
    isql.start(Isql(), {"-q", "-b", "-user", "SYSDBA", database_});
    isql.write(input.toUtf8());
    isql.closeWriteChannel();
    if (!isql.waitForFinished(60000)) {
        // The second wait reaps the killed process before the QProcess object is destroyed.
        isql.kill();
        isql.waitForFinished();
        return ExecOutcome::Failed("isql-fb did not finish");
    }
    const QString errors = QString::fromUtf8(isql.readAllStandardError()).trimmed();
    if (output) {
        *output = QString::fromUtf8(isql.readAllStandardOutput());
    }
    // Text on standard error counts as failure even when the exit code is 0.
    if (isql.exitCode() != 0 || !errors.isEmpty()) {
        return ExecOutcome::Failed(errors.isEmpty() ? QString("isql-fb failed") : errors);
    }
    return {};
}

ExecOutcome FirebirdIsqlSession::Execute(const QString& sql, const QVariantMap& params) {
    // The statement may hold ";" (an EXECUTE BLOCK): end it with another
    // terminator.
    return RunIsql("SET TERM ^ ;\n" + WithLiterals(sql, params) + "\n^\n", nullptr);
}

// On failure the list is empty and *error is set. On success *error is left as it was, so an empty
// list alone does not tell the two apart.
QList<QStringList> FirebirdIsqlSession::Select(const QString& sql, QString* error,
                                               const QVariantMap& params) {
    // One value a line: "SET LIST ON" writes "NAME<blanks>value".
    QString output;
    const ExecOutcome outcome =
        RunIsql("SET LIST ON;\n" + WithLiterals(sql, params) + ";\n", &output);
    QList<QStringList> rows;
    if (!outcome.ok) {
        if (error) {
            *error = outcome.error;
        }
        return rows;
    }
    // Rows are separated by blank lines; each line is "NAME<blanks>value".
    QStringList row;
    for (const QString& line : output.split('\n')) {
        if (line.trimmed().isEmpty()) {
            if (!row.isEmpty()) {
                rows.append(row);
                row.clear();
            }
            continue;
        }
        // The first run of non-blanks is the column name and the rest the value: "NAME   Bob "
        // gives "Bob".
        static const QRegularExpression field(R"(^(\S+)\s+(.*)$)");
        const auto match = field.match(line);
        const QString value = match.hasMatch() ? match.captured(2).trimmed() : QString();
        row.append(value == kNull ? QString() : value);
    }
    // The last row is added here when no blank line follows it.
    if (!row.isEmpty()) {
        rows.append(row);
    }
    return rows;
}

}  // namespace tly::reposetup::test
