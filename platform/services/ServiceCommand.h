// The `tslysvc` command: control of installed services through the service
// manager (the stand-in for the system's service control tool).
#pragma once

#include <QStringList>
#include <QTextStream>

namespace tly {

// Runs one command line (without the program name); returns the exit code:
// 0 done, 1 the request failed, 2 wrong command line, 3 no such service.
int RunServiceCommand(const QStringList& args, QTextStream& out, QTextStream& err);

}  // namespace tly
