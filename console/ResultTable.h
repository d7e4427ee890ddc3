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
#pragma once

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

    // Takes the table's HTML written so far (a streamed page).
    using Sink = std::function<void(const QString& html)>;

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
    void EndRow();

    void PlainCell(const QString& text);
    void RightCell(const QString& text);
    void CentredCell(const QString& text);
    // An image "images/<name>.png" in a centred cell.
    void ImageCell(const QString& name);
    // The image with title and alt texts (empty texts are written empty).
    void ImageCell(const QString& name, const QString& title);
    // The tick image "images/C.png" when the value is 1, else an empty cell.
    void FlagCell(int value);
    // A centred link to `target` around the "View Detailed Log" image.
    void LinkCell(const QString& target);
    void LinkCell(std::initializer_list<QStringView> target);

    // A last row, in the table's foot (so that sorting leaves it last),
    // with the text over every column: what was left out and why.
    void SetFootNote(const QString& text);

    // Closes the body, writes the foot note if any, closes the table and
    // returns the HTML.
    QString Finish();

    // The characters held (not yet given to the sink).
    qsizetype Size() const { return html_.size(); }

  private:
    // A cell: its opening tag, the text escaped, "</td>".
    void Cell(QLatin1String open, QStringView text);
    void AppendEscaped(std::initializer_list<QStringView> pieces);

    QString html_;
    int columns_ = 0;
    QString footNote_;
    Sink sink_;
    bool finished_ = false;
};

}  // namespace tly::console
