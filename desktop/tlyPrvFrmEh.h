// The grid preview: the pages of a grid document in a preview box, built a
// page at a time so that Stop, Esc and closing can end a long build.
#pragma once

#include "DefPreviewFrmUn.h"
#include "GridPrinter.h"

#include <functional>
#include <memory>

class QPrinter;
class QPrintPreviewWidget;

namespace tly::desktop {

class TtlyPreviewFormEh : public TDefPreviewFrm {
    Q_OBJECT

  public:
    explicit TtlyPreviewFormEh(QWidget* parent = nullptr);
    ~TtlyPreviewFormEh() override;

    QPrintPreviewWidget* PreviewEh1;
    QPrinter& Printer() { return *printer_; }

    // Builds the document's pages into the preview and shows the window.
    void Preview(const GridDocument& document);
    // The handler of the setup button (the printer setup of the caller).
    std::function<void(TtlyPreviewFormEh*)> OnPrinterSetup;
    // Runs after each page built; tests use it to act during a build.
    std::function<void(int pages)> OnPageBuilt;

    bool Printing() const { return printing_; }
    int PageIndex() const;  // 1-based
    int PageCount() const;
    bool FNeedClose = false;

    void tbtPrintClick();
    void tbPrinterSetupDialogClick();
    void tbtPrevPageClick();
    void tbtNextPageClick();
    void tbStopClick();
    void mniScaleClick(int choice);
    void PreviewEh1PrinterPreviewChanged();
    // Builds the pages again (after a setup change).
    void Rebuild();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void Paint(QPrinter* printer);

    std::unique_ptr<QPrinter> printer_;
    GridDocument document_;
    bool printing_ = false;
    bool abort_ = false;
};

}  // namespace tly::desktop
