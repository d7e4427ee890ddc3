// The console program's identity and the execution agent it controls.
#pragma once

#include "PlatformTexts.h"

#include <QString>

namespace tly::console {

// Display name (with the platform suffix) and description of the service;
// its name is the upper-cased application name, "TSLYCONTROL32".
inline const QString kConsoleDisplayName =
    QStringLiteral("Tessaly ETL Enterprise - Management Console") + kPlatformSuffix;
inline const QString kConsoleDescription = QStringLiteral("Browser-based management console");

// The execution agent service that the console starts, stops and
// reconfigures, and its program file, from which the agent's application
// name in NODE_STATUS is derived.
inline const QString kAgentServiceName = QStringLiteral("TSLYAGENT32");
inline const QString kAgentProgramFileName = QStringLiteral("TslyAgent.exe");

}  // namespace tly::console
