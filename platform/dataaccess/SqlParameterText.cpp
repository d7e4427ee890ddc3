/*
 * Rewrites SQL with ":name" parameters into SQL with "?" markers in one pass from left to right.
 * Quoted texts, quoted names and comments are copied unchanged, so a colon inside them is never
 * taken for a parameter. Beside the text it collects a name for each "?" in order, and a list of
 * the distinct names.
 */
#include "SqlParameterText.h"

namespace tly {

namespace {

bool IsNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

}  // namespace

SqlParameterText SqlParameterText::Parse(const QString& sql) {
    SqlParameterText result;
    QString& out = result.odbcSql;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A quoted text or name runs to its closing quote; a doubled quote
            // inside stands for itself and keeps the text open.
            const qsizetype start = i++;
            // In 'it''s :x' the doubled quote is stepped over as a pair, so :x stays text. Without
            // a closing quote the rest of the statement is copied.
            while (i < n) {
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            out += QStringView(sql).mid(start, i - start);
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            const qsizetype start = i;
            while (i < n && sql[i] != QLatin1Char('\n')) {
                ++i;
            }
            out += QStringView(sql).mid(start, i - start);
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype start = i;
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            out += QStringView(sql).mid(start, i - start);
            continue;
        }
        if (c == QLatin1Char(':')) {
            // Taken as a pair, or the second colon of "x::text" would start a parameter named
            // text.
            if (i + 1 < n && sql[i + 1] == QLatin1Char(':')) {
                out += QStringLiteral("::");
                i += 2;
                continue;
            }
            if (i + 1 < n && IsNameStart(sql[i + 1])) {
                qsizetype end = i + 2;
                while (end < n && IsNameChar(sql[end])) {
                    ++end;
                }
                const QString name = sql.mid(i + 1, end - i - 1);
                // For "a = :ID or b = :id" markers becomes ID, id and names only ID, the first
                // spelling met.
                result.markers.append(name);
                bool known = false;
                for (const QString& existing : result.names) {
                    if (existing.compare(name, Qt::CaseInsensitive) == 0) {
                        known = true;
                        break;
                    }
                }
                if (!known) {
                    result.names.append(name);
                }
                out += QLatin1Char('?');
                i = end;
                continue;
            }
        }
        // A colon before anything but a letter or underscore also lands here, so ":1" stays as
        // written.
        out += c;
        ++i;
    }
    return result;
}

}  // namespace tly
