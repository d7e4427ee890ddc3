// Fixture of the options program's GUI tests: a hive file of its own (also
// TESSALY_REGISTRY), a common documents folder, a recording desktop and the
// tools data module.
#pragma once

#include "AppPropDlgUn.h"
#include "DMToolsUn.h"
#include "RecordingUi.h"
#include "ScopedEnv.h"
#include "SettingsStore.h"
#include "SettingsTree.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tly::testing {

// "<CommonDocumentsDir>" of the test program (an empty temporary folder).
QString CommonDocumentsFolder();

class OptionsFixture : public ::testing::Test {
  protected:
    OptionsFixture() : registry_("TESSALY_REGISTRY", HivePath()) {}

    QString HivePath() const { return dir_.filePath("hklm.reg"); }
    SettingsStore Store() const { return SettingsStore(HivePath(), settings::kSettingsRoot); }
    QByteArray HiveBytes() const {
        QFile file(HivePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Lets deferred deletions and queued events run.
    static void Flush() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Shows a dialog as the active window with its focus where asked.
    static void Activate(QWidget* window, QWidget* focus = nullptr) {
        window->show();
        QApplication::setActiveWindow(window);
        if (focus != nullptr) {
            focus->setFocus();
        }
        QApplication::processEvents();
    }

    QTemporaryDir dir_;
    test::ScopedEnv registry_;
    ScopedRecordingUi ui_;
    desktop::TdmTools tools_;
};

}  // namespace tly::testing
