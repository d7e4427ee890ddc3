// Printing a code editor's text with a header and footer on every page, and
// the text preview window over it.
#pragma once

#include "DefPreviewFrmUn.h"
#include "QsciWidgets.h"

#include <QDateTime>

class QPrintPreviewWidget;

namespace tly::desktop {

// The text printer: the editor's text, a header and a footer per page.
// Header line 1 right "Page: N of M"; line 2 left the title, right "Print
// Date: <date>. Time: <time>" in a 6-point font. Footer right "N/M", left
// "Printed by <user>" in a 6-point font.
class TSynEditPrint : public QsciPrinter {
  public:
    TSynEditPrint();

    QsciScintilla* SynEdit = nullptr;
    QString Title;
    // The header and footer texts; empty lines are left out.
    QString headerPageLine, headerTitle, headerDateLine, footerPageLine, footerUserLine;
    // When the header's date and time were taken (the print's start).
    QDateTime printTime;

    // Pages of the text on this printer's page layout.
    int CountPages();
    int PageCount() const { return pageCount_; }
    // Prints (or paints into a preview) every page; false on failure.
    bool Print();

    void formatPage(QPainter& painter, bool drawing, QRect& area, int pagenr) override;

  private:
    QString Fields(const QString& text, int page) const;
    int pageCount_ = 0;
};

// Sets the header and footer texts of a text printer.
void SetPrintHeaderFooter(TSynEditPrint& printer);

class TSePrintPreviewFrm : public TDefPreviewFrm {
    Q_OBJECT

  public:
    explicit TSePrintPreviewFrm(TSynEditPrint* print, QWidget* parent = nullptr);

    QPrintPreviewWidget* SynEditPrintPreview;
    TSynEditPrint* SynEditPrint;

    // Scale codes: -2 page width, -1 whole page, else a percentage.
    static int ScaleCode(int choice);
    int ScalePercent() const;  // the percentage shown, or -1 / -2 for the fit modes

    void FormShow();
    void PrintCmdExecute();
    void tbPrintSetupClick();
    void PrevCmdExecute();
    void NextCmdExecute();
    void Fitto1Click(int code);
    void SynEditPrintPreviewMouseDown(Qt::MouseButton button);
    void SynEditPrintPreviewPreviewPage();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int scaleCode_ = -1;
    QWidget* pagesViewport_ = nullptr;
};

}  // namespace tly::desktop
