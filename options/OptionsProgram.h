// The options program's start-up: the settings root, the application and
// its title, the tools data module, then the options dialog as the main
// window until it closes.
#pragma once

#include "SettingsHive.h"

#include <QString>

namespace tly::desktop {
class TdmTools;
}

namespace tly::options {

class TAppPropDlgPFrm;

// "Tessaly ETL Properties" and the platform suffix.
QString OptionsTitle();

// The options dialog as the program's main window, captioned with the
// title; it frees itself once closed.
TAppPropDlgPFrm* CreateMainDialog(desktop::TdmTools* tools,
                                  const QString& hivePath = SettingsHive::DefaultPath());

// Runs the program; returns its exit code.
int RunOptionsProgram(int argc, char** argv);

}  // namespace tly::options
