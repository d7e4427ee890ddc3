// The base window of the print previews: the toolbar, the scale menu and the
// status bar with two panels.
#pragma once

#include <QMainWindow>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;

namespace tly::desktop {

class TDefPreviewFrm : public QMainWindow {
    Q_OBJECT

  public:
    explicit TDefPreviewFrm(QWidget* parent = nullptr);

    QToolBar* tb;
    QAction* tbPrint;
    QAction* tbPrinterSetupDialog;
    QToolButton* tbScale;
    QAction* tbPrevPage;
    QAction* tbNextPage;
    QAction* tbStop;
    QAction* tbClose;
    QMenu* pmnScale;
    // The scale choices in menu order: 500% ... 10%, Page Width, Whole Page.
    QList<QAction*> scaleChoices;
    QActionGroup* scaleGroup;
    QLabel* spPanel0;
    QLabel* spPanel1;

    bool UseLargeIcons() const { return useLargeIcons_; }
    void SetUseLargeIcons(bool value);
    // The process-wide start value of UseLargeIcons (false in the options
    // program).
    static inline bool largeIconsDefault = false;

    void FormCreate();
    void tbCloseClick();
    void tbScaleClick();

  private:
    bool useLargeIcons_ = false;
};

}  // namespace tly::desktop
