// A DesktopUi for the tests: records every message and request, answers
// from prepared values, and shows nothing.
#pragma once

#include "DesktopUi.h"

#include <QPrinter>

#include <QString>
#include <QStringList>

#include <memory>

namespace tly::testing {

class RecordingUi : public desktop::DesktopUi {
  public:
    QStringList informations;
    QStringList errors;
    QStringList questions;
    QStringList opened;
    bool yesAnswer = false;
    QString fileAnswer;
    QString folderAnswer;
    QString lastFilter;
    QString saveAnswer;      // the file that the save dialog returns
    int saveFilterAnswer = 1;  // the filter chosen there (1-based)
    QStringList saveFilters;   // the filters each save dialog was given
    QString printFile;         // print and setup dialogs confirm, printing to this PDF
    int printDialogs = 0;
    int setupDialogs = 0;

    void Information(QWidget*, const QString& text) override { informations.append(text); }
    void Error(QWidget*, const QString& text) override { errors.append(text); }
    bool YesNo(QWidget*, const QString& text) override {
        questions.append(text);
        return yesAnswer;
    }
    QString OpenFileName(QWidget*, const QString&, const QString& filter) override {
        lastFilter = filter;
        return fileAnswer;
    }
    QString ExistingFolder(QWidget*, const QString&) override { return folderAnswer; }
    QString SaveFileName(QWidget*, const QString& pairs, int& filterIndex) override {
        saveFilters.append(pairs);
        if (!saveAnswer.isEmpty()) {
            filterIndex = saveFilterAnswer;
        }
        return saveAnswer;
    }
    bool PrintDialog(QWidget*, QPrinter& printer) override {
        ++printDialogs;
        return ToPdf(printer);
    }
    bool PrinterSetup(QWidget*, QPrinter& printer) override {
        ++setupDialogs;
        return ToPdf(printer);
    }
    bool ToPdf(QPrinter& printer) const {
        if (printFile.isEmpty()) {
            return false;
        }
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printFile);
        return true;
    }
    bool OpenWithDesktop(const QString& path) override {
        opened.append(path);
        return true;
    }
};

// Puts a RecordingUi in place for its lifetime and restores the one before.
class ScopedRecordingUi {
  public:
    ScopedRecordingUi() {
        auto ui = std::make_unique<RecordingUi>();
        ui_ = ui.get();
        previous_ = desktop::SetDesktopUi(std::move(ui));
    }
    ~ScopedRecordingUi() { desktop::SetDesktopUi(std::move(previous_)); }
    RecordingUi* operator->() const { return ui_; }
    RecordingUi& operator*() const { return *ui_; }

  private:
    RecordingUi* ui_;
    std::unique_ptr<desktop::DesktopUi> previous_;
};

}  // namespace tly::testing
