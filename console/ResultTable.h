// The result table that the console's list pages put in place of "#table":
//   <table cellpadding="1" cellspacing="1" id="resultTable"
//          class="sortable datatable"><thead><tr> header cells </tr></thead>
//   <tbody> rows </tbody></table>
// Header cells are "td" with class "ui-widget-header" (and align "center"
// where asked). Every text and attribute value is escaped; every "img" is
// written with an explicit "</img>".
//
//   TResultTable table({{"Queue ID", true}, {"Name", false}});
//   table.BeginClickableRow("showexecutionlogdetails.html?id=7&object_id=3");
//   table.RightCell("7");
//   table.PlainCell(name);
//   table.EndRow();
//   page.ReplaceTable(table.Finish());
//
// The table is written as UTF-8, as pages are sent; a text cell takes either
// UTF-16 text or UTF-8 text (values written by DisplayText.h into a buffer).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <initializer_list>
#include <vector>

namespace tly::console {

class TResultTable {
  public:
    struct Header {
        QString text;
        bool centred = false;
    };

    // Takes the table's HTML written so far, UTF-8 (a streamed page).
    using Sink = std::function<void(const QByteArray& html)>;

    explicit TResultTable(const std::vector<Header>& headers);

    // From now on, whole rows go to `sink` whenever some are gathered, and
    // Finish returns only what is left.
    void StreamTo(Sink sink);

    void BeginRow();
    // A row that the clickable-row script follows to `target` when clicked.
    void BeginClickableRow(const QString& target);
    // The same, the target given in pieces (written one after the other, so
    // that no joined text is made for each row).
    void BeginClickableRow(std::initializer_list<QStringView> target);
    void BeginClickableRow(std::initializer_list<QByteArrayView> utf8Target);
    void EndRow();

    // A cell's text is UTF-16 (QString, QStringView) or UTF-8 (QByteArray,
    // QByteArrayView); either is escaped and written as UTF-8.
    template <typename Text>
    void PlainCell(const Text& text) {
        Cell(QLatin1String("<td>"), text, QLatin1String("</td>"));
    }
    template <typename Text>
    void RightCell(const Text& text) {
        Cell(QLatin1String("<td align=\"right\">"), text, QLatin1String("</td>"));
    }
    template <typename Text>
    void CentredCell(const Text& text) {
        Cell(QLatin1String("<td align=\"center\">"), text, QLatin1String("</td>"));
    }
    // An image "images/<name>.png" in a centred cell.
    template <typename Text>
    void ImageCell(const Text& name) {
        Cell(QLatin1String("<td align=\"center\"><img src=\"images/"), name,
             QLatin1String(".png\"></img></td>"));
    }
    // The image with title and alt texts (empty texts are written empty).
    void ImageCell(const QString& name, const QString& title);
    // The tick image "images/C.png" when the value is 1, else an empty cell.
    void FlagCell(int value);
    // A centred link to `target` around the "View Detailed Log" image.
    void LinkCell(const QString& target);
    void LinkCell(std::initializer_list<QStringView> target);
    void LinkCell(std::initializer_list<QByteArrayView> utf8Target);

    // A last row, in the table's foot (so that sorting leaves it last),
    // with the text over every column: what was left out and why.
    void SetFootNote(const QString& text);

    // Closes the body, writes the foot note if any, closes the table and
    // returns the HTML as UTF-8.
    QByteArray FinishUtf8();
    // The same as text.
    QString Finish() { return QString::fromUtf8(FinishUtf8()); }

    // The bytes held (not yet given to the sink).
    qsizetype Size() const { return used_; }

  private:
    // What comes before the text, the text escaped, what comes after.
    void Cell(QLatin1String open, QStringView text, QLatin1String close);
    void Cell(QLatin1String open, QByteArrayView utf8, QLatin1String close);
    // `open`, the pieces escaped one after the other, `close`.
    template <typename Piece>
    void Wrap(QLatin1String open, std::initializer_list<Piece> pieces, QLatin1String close);

    // Room for `bytes` more at the end of the HTML; returns where they go.
    char* Room(qsizetype bytes) {
        if (html_.size() - used_ < bytes) {
            Grow(bytes);
        }
        return html_.data() + used_;
    }
    void Grow(qsizetype bytes);
    void Append(QLatin1String ascii);
    // The text escaped (QStringView, or QByteArrayView of UTF-8).
    template <typename View>
    void AppendEscaped(View text);

    // The room made for the HTML: its first used_ bytes are written.
    QByteArray html_;
    qsizetype used_ = 0;
    int columns_ = 0;
    QString footNote_;
    Sink sink_;
    bool finished_ = false;
};

}  // namespace tly::console
