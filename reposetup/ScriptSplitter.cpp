/*
 * Cuts script text into lines and groups the lines into statements, each ended by a line holding
 * only the terminator of the database type. Line indexes are kept with the statements, so that a
 * runner can match them to the lines it logs.
 */
#include "ScriptSplitter.h"
#include "tlytools.h"

namespace tly::reposetup {

QString StatementTerminator(const QString& databaseType) {
    if (databaseType == QLatin1String(kOracle)) {
        return QStringLiteral("/");
    }
    if (databaseType == QLatin1String(kMSSqlServer)) {
        return QStringLiteral("GO");
    }
    return QStringLiteral(";");
}

bool IsTerminatorLine(const QString& line, const QString& terminator) {
    // Upper-casing both sides lets "go" end a statement as "GO" does.
    return TrimControl(line).toUpper() == terminator.toUpper();
}

QStringList ScriptLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            // Takes CR LF as one line end; otherwise each such pair would add an empty line and
            // shift the line indexes.
            if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // Text ending in a line break adds no empty last line: "a\r\nb\n" gives "a" and "b".
    if (start < size) {
        lines.append(text.mid(start));
    }
    return lines;
}

bool SplitScript::HasTextNotRun() const {
    for (const QString& line : trailingLines) {
        if (!TrimControl(line).isEmpty()) {
            return true;
        }
    }
    return false;
}

QString SplitScript::TextNotRun() const {
    return TrimControl(trailingLines.join(u'\n'));
}

SplitScript SplitScriptLines(const QStringList& lines, const QString& terminator) {
    SplitScript result;
    int first = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (IsTerminatorLine(lines.at(i), terminator)) {
            ScriptStatement statement;
            statement.text = lines.mid(first, i - first).join(u'\n');
            statement.firstLine = first;
            statement.terminatorLine = i;
            result.statements.append(statement);
            first = i + 1;
        }
    }
    result.trailingLines = lines.mid(first);
    result.trailingFirstLine = first;
    return result;
}

}  // namespace tly::reposetup
