/*
 * Checks the HTML that the result table writes, from single cells to a table of thousands of rows.
 * A table is given its headers, then rows, each opened, filled with cells and ended, and a finish
 * call returns the markup as text or as UTF-8. Two tests compare against literal markup; others
 * write the same content into tables by different routes, such as joined or split targets, text or
 * UTF-8, whole or streamed, and demand equal bytes. Those comparisons hold the routes to each
 * other, so a change to the markup itself shows up in the literal tests.
 */
#include "ResultTable.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace tly::console {
namespace {

TEST(ResultTable, WritesTheTableWithEveryCellKind) {
    // The flag in a header asks for centring: "Queue ID" gets align="center" and "Name" gets no
    // align attribute.
    TResultTable table({{QStringLiteral("Queue ID"), true}, {QStringLiteral("Name"), false}});
    // The & in the target is written as &amp; in the href, since the target is escaped like any
    // attribute.
    table.BeginClickableRow(QStringLiteral("showexecutionlogdetails.html?id=7&object_id=3"));
    table.RightCell(QStringLiteral("7"));
    table.PlainCell(QStringLiteral("Load"));
    table.CentredCell(QStringLiteral("00:01:02"));
    table.ImageCell(QStringLiteral("C"));
    // With two arguments the title and alt attributes are written even when the text is empty;
    // with one argument they are left out, as in the cell before. A null image name still gives a
    // path, "images/.png".
    table.ImageCell(QString(), QString());
    // A flag of 1 gives the same markup as ImageCell with "C", and 0 gives an empty cell, so the
    // columns stay aligned.
    table.FlagCell(1);
    table.FlagCell(0);
    table.LinkCell(QStringLiteral("showexecutionlogfile.html?id=7"));
    table.EndRow();
    table.BeginRow();
    table.PlainCell(QString());
    table.EndRow();
    EXPECT_EQ(
        table.Finish(),
        QStringLiteral(
            "<table cellpadding=\"1\" cellspacing=\"1\" id=\"resultTable\" class=\"sortable "
            "datatable\">"
            "<thead><tr><td class=\"ui-widget-header\" align=\"center\">Queue ID</td>"
            "<td class=\"ui-widget-header\">Name</td></tr></thead><tbody>"
            "<tr class=\"clickableRow\" href=\"showexecutionlogdetails.html?id=7&amp;object_id=3\">"
            "<td align=\"right\">7</td><td>Load</td><td align=\"center\">00:01:02</td>"
            "<td align=\"center\"><img src=\"images/C.png\"></img></td>"
            "<td align=\"center\"><img title=\"\" alt=\"\" src=\"images/.png\"></img></td>"
            "<td align=\"center\"><img src=\"images/C.png\"></img></td><td></td>"
            "<td align=\"center\"><a href=\"showexecutionlogfile.html?id=7\"><img title=\"View "
            "Detailed "
            "Log\" alt=\"View Detailed Log\" src=\"images/script.png\"></img></a></td></tr>"
            "<tr><td></td></tr></tbody></table>"));
}

TEST(ResultTable, EscapesEveryTextAndAttribute) {
    TResultTable table({{QStringLiteral("<h>"), false}});
    // The quote and bracket would end the attribute and the tag if they were written raw, so this
    // input tests attributes, while the next line tests cell text.
    table.BeginClickableRow(QStringLiteral("x\"><script>"));
    table.PlainCell(QStringLiteral("<script>alert(1)</script>"));
    table.RightCell(QStringLiteral("a&b"));
    table.ImageCell(QStringLiteral("\" onerror=\"x"));
    table.ImageCell(QStringLiteral("Error"), QStringLiteral("it's <bad>"));
    table.LinkCell(QStringLiteral("javascript\"x"));
    table.EndRow();
    const QString html = table.Finish();
    // These checks search the whole page, so one unescaped place is enough to fail them. The third
    // looks for a raw quote before onerror, which is how the image name would look if it had
    // broken out of its src attribute.
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<h>")));
    EXPECT_FALSE(html.contains(QStringLiteral("\" onerror")));
    EXPECT_TRUE(html.contains(QStringLiteral("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>")));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"x&quot;&gt;&lt;script&gt;\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("title=\"it&#39;s &lt;bad&gt;\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("<td align=\"right\">a&amp;b</td>")));
}

// A target given in pieces is written exactly as the joined target.
TEST(ResultTable, TargetsInPiecesAreWrittenAsTheJoinedTarget) {
    // 5000 + 5 + 3000 = 8005 characters, with the five that need escaping in the middle, far from
    // either end.
    const QString longText = QString(5000, u'x') + QStringLiteral("&<>\"'") + QString(3000, u'y');
    // The piece counts are 4, 4, 3, 2 and 1, so each branch of the switches below is used. A null
    // piece stands between others, and one case is a single null piece.
    const std::vector<std::vector<QString>> cases = {
        {QStringLiteral("showexecutionlogdetails.html?id="), QStringLiteral("7"),
         QStringLiteral("&object_id="), QStringLiteral("3")},
        {QStringLiteral("a<b>"), QStringLiteral("\"c'&"), QString(), QStringLiteral(">")},
        {QStringLiteral("Grüße "), QStringLiteral("Привет"), QStringLiteral(" 日本 \U0001F600")},
        {longText, longText},
        {QString()},
    };
    for (const std::vector<QString>& pieces : cases) {
        QString joined;
        for (const QString& piece : pieces) {
            joined += piece;
        }
        // The reference table gets the joined target in both places that take one, the row and the
        // link cell.
        TResultTable whole({{QStringLiteral("Queue ID"), true}});
        whole.BeginClickableRow(joined);
        whole.LinkCell(joined);
        whole.EndRow();
        TResultTable inPieces({{QStringLiteral("Queue ID"), true}});
        // An initializer_list has to be written out with a length known at compile time and cannot
        // be made from a vector, hence one branch for each count. The default branch takes exactly
        // four pieces, so a case with five would need a branch of its own.
        const auto views = [&pieces](auto write) {
            switch (pieces.size()) {
                case 1:
                    return write({pieces[0]});
                case 2:
                    return write({pieces[0], pieces[1]});
                case 3:
                    return write({pieces[0], pieces[1], pieces[2]});
                default:
                    return write({pieces[0], pieces[1], pieces[2], pieces[3]});
            }
        };
        views([&](std::initializer_list<QStringView> v) { inPieces.BeginClickableRow(v); });
        views([&](std::initializer_list<QStringView> v) { inPieces.LinkCell(v); });
        inPieces.EndRow();
        // The same pieces as UTF-8.
        std::vector<QByteArray> utf8;
        // The views passed below do not own their bytes, so the converted pieces are kept in a
        // vector that outlives the calls.
        for (const QString& piece : pieces) {
            utf8.push_back(piece.toUtf8());
        }
        TResultTable inUtf8Pieces({{QStringLiteral("Queue ID"), true}});
        const auto utf8Views = [&utf8](auto write) {
            switch (utf8.size()) {
                case 1:
                    return write({utf8[0]});
                case 2:
                    return write({utf8[0], utf8[1]});
                case 3:
                    return write({utf8[0], utf8[1], utf8[2]});
                default:
                    return write({utf8[0], utf8[1], utf8[2], utf8[3]});
            }
        };
        utf8Views(
            [&](std::initializer_list<QByteArrayView> v) { inUtf8Pieces.BeginClickableRow(v); });
        utf8Views([&](std::initializer_list<QByteArrayView> v) { inUtf8Pieces.LinkCell(v); });
        inUtf8Pieces.EndRow();
        const QByteArray expected = whole.FinishUtf8();
        // The message shows the first 40 characters, which keeps the long target out of the test
        // output.
        EXPECT_EQ(inPieces.FinishUtf8(), expected) << joined.left(40).toStdString();
        EXPECT_EQ(inUtf8Pieces.FinishUtf8(), expected) << joined.left(40).toStdString();
    }
}

// A cell given UTF-8 text is written as the cell given that text.
TEST(ResultTable, CellsOfUtf8TextAreTheCellsOfTheText) {
    for (const QString& text : {QString(), QStringLiteral("plain"), QStringLiteral("a<b>&\"c'"),
                                QStringLiteral("Gr\u00fc\u00dfe & \u65e5\u672c \U0001F600")}) {
        // Kept in a variable because the views below point into it.
        const QByteArray utf8 = text.toUtf8();
        TResultTable fromText({{QStringLiteral("A"), false}});
        TResultTable fromUtf8({{QStringLiteral("A"), false}});
        fromText.BeginRow();
        fromText.PlainCell(text);
        fromText.RightCell(text);
        fromText.CentredCell(text);
        fromText.ImageCell(text);
        fromText.EndRow();
        fromUtf8.BeginRow();
        // The explicit view selects the UTF-8 overload; the calls otherwise match those on the
        // other table one for one, in the same order.
        fromUtf8.PlainCell(QByteArrayView(utf8));
        fromUtf8.RightCell(QByteArrayView(utf8));
        fromUtf8.CentredCell(QByteArrayView(utf8));
        fromUtf8.ImageCell(QByteArrayView(utf8));
        fromUtf8.EndRow();
        EXPECT_EQ(fromUtf8.FinishUtf8(), fromText.FinishUtf8()) << text.toStdString();
    }
}

// A table streamed to a sink gives, joined, the table written at once:
// rows of every length, long cells (escaped in slices) and texts beyond the
// basic plane among them.
TEST(ResultTable, AStreamedTableIsTheTableWrittenAtOnce) {
    const std::vector<TResultTable::Header> headers{{QStringLiteral("A"), true},
                                                    {QStringLiteral("B"), false}};
    TResultTable whole(headers);
    TResultTable streamed(headers);
    QByteArray pieces;
    int sent = 0;
    // The sink joins the chunks in the order they arrive and counts them for the check at the end.
    streamed.StreamTo([&pieces, &sent](const QByteArray& html) {
        pieces += html;
        ++sent;
    });
    for (int row = 0; row < 3000; ++row) {
        // Rows 7, 507, 1007, 1507, 2007 and 2507 get the long text: 12 UTF-16 units repeated 4000
        // times, or 48000 units and 56000 bytes of UTF-8 before escaping. The rest are short, for
        // example row 20 with 20 and 20 % 13 = 7.
        const QString text = row % 500 == 7
                                 ? QStringLiteral("long <\U0001F600> & ").repeated(4000)
                                 : QStringLiteral("row %1 \u00e9 \"%2\"").arg(row).arg(row % 13);
        for (TResultTable* table : {&whole, &streamed}) {
            // The number's temporary string, and the UTF-8 bytes two lines below, live until the
            // end of their full statement, so the views stay valid during the call.
            table->BeginClickableRow({u"details.html?id=", QString::number(row)});
            table->CentredCell(text);
            table->PlainCell(QByteArrayView(text.toUtf8()));
            table->FlagCell(row % 2);
            table->EndRow();
        }
    }
    // A streamed table returns from FinishUtf8 what the sink has not been given, so the whole is
    // the chunks plus this rest. It is fetched in a statement of its own, before the chunks are
    // read.
    const QByteArray rest = streamed.FinishUtf8();
    // Without this check the test would also pass if the sink were never called and the entire
    // table came back as the rest.
    EXPECT_GT(sent, 2);
    EXPECT_EQ(pieces + rest, whole.FinishUtf8());
}

TEST(ResultTable, AnEmptyTableIsStillWhole) {
    TResultTable table({});
    EXPECT_TRUE(table.Finish().endsWith(QStringLiteral("<tbody></tbody></table>")));
    // Finishing must not change the table: a repeated call may not append the closing tags a
    // second time.
    EXPECT_EQ(table.Finish(), table.Finish());
}

}  // namespace
}  // namespace tly::console
