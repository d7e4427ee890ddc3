// Helpers of the GUI tests: screenshots kept as artefacts, and running a
// step while a modal dialog that it opens is handled.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace tly::testing {

// The folder of the screenshots (TESSALY_GUI_ARTEFACTS, else
// "gui-screenshots" in the current folder); created when missing.
QString GuiArtefacts();

// Shows the window when hidden, lets it paint, and keeps a PNG of it as
// <artefacts>/<name>.png. Returns the file's path.
QString Screenshot(QWidget* window, const QString& name);

// Runs `step`; when a modal dialog opens meanwhile, `onDialog` gets it (the
// step's modal loop is running) and must close it.
void WithModalDialog(const std::function<void()>& step,
                     const std::function<void(QWidget* dialog)>& onDialog);

}  // namespace tly::testing
