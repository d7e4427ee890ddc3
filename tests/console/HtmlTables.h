// Reading the console's result tables back in tests: the body rows with
// their target (a clickable row's href) and their cells' inner HTML.
#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace tly::console::test {

struct TableRow {
    QString href;  // empty for a plain row
    QStringList cells;
};

inline QList<TableRow> BodyRows(const QString& html) {
    static const QRegularExpression row(QStringLiteral("<tr([^>]*)>(.*?)</tr>"));
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    static const QRegularExpression cell(QStringLiteral("<td[^>]*>(.*?)</td>"));
    QList<TableRow> rows;
    const qsizetype body = html.indexOf(QStringLiteral("<tbody>"));
    if (body < 0) {
        return rows;
    }
    auto rowIt = row.globalMatch(html, body);
    while (rowIt.hasNext()) {
        const QRegularExpressionMatch m = rowIt.next();
        TableRow r;
        r.href = href.match(m.captured(1)).captured(1);
        auto cellIt = cell.globalMatch(m.captured(2));
        while (cellIt.hasNext()) {
            r.cells << cellIt.next().captured(1);
        }
        rows << r;
    }
    return rows;
}

// The header texts of the first result table.
inline QStringList HeaderTexts(const QString& html) {
    static const QRegularExpression cell(
        QStringLiteral("<td class=\"ui-widget-header\"[^>]*>(.*?)</td>"));
    const qsizetype end = html.indexOf(QStringLiteral("</thead>"));
    QStringList texts;
    auto it = cell.globalMatch(html.left(end < 0 ? 0 : end));
    while (it.hasNext()) {
        texts << it.next().captured(1);
    }
    return texts;
}

// Tokens of the templates left unfilled: "#name#" and "#table".
inline QStringList LeftTokens(const QString& html) {
    static const QRegularExpression token(
        QStringLiteral("#[A-Za-z_]+#|#table|StartupType[0-9]Checked"));
    QStringList found;
    auto it = token.globalMatch(html);
    while (it.hasNext()) {
        found << it.next().captured(0);
    }
    return found;
}

}  // namespace tly::console::test
