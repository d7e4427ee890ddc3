// Paints a grid's rows as printed pages: the title on every page, the column
// titles, then the rows in fixed-height lines, in millimetres so that a page
// holds the same rows on every printer and preview.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QPrinter;
class QTableView;

namespace tly::desktop {

struct GridDocument {
    QString title;
    QStringList titles;
    std::vector<QStringList> rows;
    std::vector<double> widths;  // of each column, relative; scaled to the page width
};

// The grid's shown rows and columns as a document.
GridDocument GridDocumentOf(const QTableView& grid, const QString& title);

// Rows that one page holds on the printer's page layout.
int GridRowsPerPage(const QPrinter& printer);

// Paints every page; after each page `goOn(pagesSoFar)` may stop the
// painting by returning false. Returns the number of pages painted.
int PaintGridDocument(QPrinter& printer, const GridDocument& document,
                      const std::function<bool(int)>& goOn = {});

}  // namespace tly::desktop
