// Printing an editor's text with its header and footer, and the text
// preview: pages, the status panel and the mouse zoom rules.
#include "DMToolsUn.h"
#include "GuiTesting.h"
#include "RecordingUi.h"
#include "SePrintPreviewUn.h"
#include "tlytools.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly::desktop {
namespace {

QString Lines(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i) {
        lines << QString("line %1 of the script").arg(i);
    }
    return lines.join('\n');
}

// The text of one page of a PDF file.
QString PdfPageText(const QString& path, int page) {
    QProcess process;
    process.start("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), "-layout",
                                path, "-"});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

class TextPreviewTest : public ::testing::Test {
  protected:
    TextPreviewTest() {
        editor_.resize(500, 300);
        print_.SynEdit = &editor_;
        print_.Title = "Script";
        SetPrintHeaderFooter(print_);
    }
    // The editor holds a text of exactly `pages` printed pages.
    void TextOfPages(int pages) {
        int lines = 20;
        for (; lines < 2000; lines += 3) {
            editor_.setText(Lines(lines));
            if (print_.CountPages() == pages) {
                return;
            }
            if (print_.PageCount() > pages) {
                break;
            }
        }
        FAIL() << "no line count gives " << pages << " pages";
    }

    QsciScintilla editor_;
    TSynEditPrint print_;
    QTemporaryDir dir_;
    testing::ScopedRecordingUi ui_;
};

TEST_F(TextPreviewTest, MouseZoomRules) {
    TextOfPages(2);
    TSePrintPreviewFrm preview(&print_);
    preview.show();
    QApplication::processEvents();
    EXPECT_EQ(preview.ScalePercent(), -1) << "whole page at the start";
    struct Case {
        int start;
        Qt::MouseButton button;
        int expected;
    };
    const Case cases[] = {{30, Qt::RightButton, 25},  {300, Qt::LeftButton, 400},
                          {-1, Qt::LeftButton, 100},  {100, Qt::RightButton, 50},
                          {25, Qt::MiddleButton, 25}, {400, Qt::LeftButton, 400}};
    for (const Case& c : cases) {
        preview.Fitto1Click(c.start);
        preview.SynEditPrintPreviewMouseDown(c.button);
        EXPECT_EQ(preview.ScalePercent(), c.expected) << c.start << " " << c.button;
        EXPECT_DOUBLE_EQ(preview.SynEditPrintPreview->zoomFactor(), c.expected / 100.0);
    }
    preview.Fitto1Click(-1);
    testing::Screenshot(&preview, "text-preview");
}

TEST_F(TextPreviewTest, PageTwoOfFiveHasItsHeaderAndFooter) {
    TextOfPages(5);
    TSePrintPreviewFrm preview(&print_);
    preview.show();
    QApplication::processEvents();
    EXPECT_EQ(preview.SynEditPrintPreview->pageCount(), 5);
    EXPECT_EQ(preview.spPanel0->text(), " Page: 1");
    preview.tbNextPage->trigger();
    EXPECT_EQ(preview.spPanel0->text(), " Page: 2");

    ui_->printFile = dir_.filePath("script.pdf");
    TdmTools tools;
    tools.PrintSynEdit(&editor_, "Script");
    const QString page2 = PdfPageText(ui_->printFile, 2);
    EXPECT_TRUE(page2.contains("Page: 2 of 5")) << page2.toStdString();
    EXPECT_TRUE(page2.contains("2/5")) << page2.toStdString();
    EXPECT_TRUE(page2.contains("Printed by " + OSUserName())) << page2.toStdString();
    EXPECT_TRUE(page2.contains("Script"));
    EXPECT_TRUE(page2.contains("Print Date: "));
}

TEST_F(TextPreviewTest, PreviewSynEditShowsModallyAndIsFreedWhenClosed) {
    TextOfPages(2);
    TdmTools tools;
    QPointer<TSePrintPreviewFrm> shown;
    testing::WithModalDialog([&] { tools.PreviewSynEdit(&editor_, "Script"); },
                             [&](QWidget* window) {
                                 shown = qobject_cast<TSePrintPreviewFrm*>(window);
                                 ASSERT_FALSE(shown.isNull());
                                 EXPECT_EQ(shown->SynEditPrintPreview->pageCount(), 2);
                                 shown->tbClose->trigger();
                             });
    QApplication::processEvents();
    EXPECT_TRUE(shown.isNull());
}

}  // namespace
}  // namespace tly::desktop
