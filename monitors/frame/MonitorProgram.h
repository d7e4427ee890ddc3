// The five monitor programs: what distinguishes them (the program table) and
// the main block they share. A program main is:
//
//   int main(int argc, char** argv) {
//       tly::StartupGlobalVariables();
//       tly::StartupTlyTools();
//       return tly::monitors::RunMonitorProgram(argc, argv, tly::monitors::kFTPMonitorProgram,
//                                               [] { return <the program's data module>; });
//   }
#pragma once

#include "DMParentUn.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tly::monitors {

// What the worker does when the remote stop flag is set.
enum class TOnStopFlag {
    DestroyMonitors,  // free all watchers (listeners) at the refresh
    KeepMonitors,     // leave them in place, neither refreshed nor polled
};

struct TMonitorProgram {
    QString ProgramName;  // the file name the program is installed as
    QString DisplayText;  // the display name before the platform suffix
    QString Description;
    std::int32_t MonitorType = 0;
    TOnStopFlag OnStopFlag = TOnStopFlag::DestroyMonitors;

    // The display name: the table text, a blank and "(32bit)".
    QString DisplayName() const;
};

inline const TMonitorProgram kFTPMonitorProgram{
    QStringLiteral("tslyftpwatch"), QStringLiteral("Tessaly ETL Enterprise    - FTP Monitor"),
    QStringLiteral("Monitors FTP Servers for new files"), 351, TOnStopFlag::DestroyMonitors};
inline const TMonitorProgram kIMAP4MonitorProgram{
    QStringLiteral("tslyimapwatch"), QStringLiteral("Tessaly ETL Enterprise    - IMAP4 Monitor"),
    QStringLiteral("Monitors IMAP4 Servers for new messages"), 363, TOnStopFlag::DestroyMonitors};
inline const TMonitorProgram kPOP3MonitorProgram{
    QStringLiteral("tslypopwatch"), QStringLiteral("Tessaly ETL Enterprise    - POP3 Monitor"),
    QStringLiteral("Monitors POP3 Servers for new messages"), 371, TOnStopFlag::DestroyMonitors};
inline const TMonitorProgram kHTTPMonitorProgram{
    QStringLiteral("tslyhttpwatch"), QStringLiteral("Tessaly ETL Enterprise    - HTTP Monitor"),
    QStringLiteral("HTTP Server"), 383, TOnStopFlag::DestroyMonitors};
inline const TMonitorProgram kMSMQMonitorProgram{
    QStringLiteral("tslymsmqwatch"), QStringLiteral("Tessaly ETL Enterprise    - MSMQ Monitor"),
    QStringLiteral("Monitors MSMQ for new messages"), 375, TOnStopFlag::KeepMonitors};

// Creates the program's data module; called on the worker thread.
using TDataModuleFactory = std::function<std::unique_ptr<TDMParent>()>;

// The main block after the start-up of the shared helpers: the debug log's
// path, "STOP" and "INSTALL", the settings root, the service object with its
// identity (the service name from the program file's name), the event-log
// source, and the run. Returns the exit code.
int RunMonitorProgram(int argc, char** argv, const TMonitorProgram& program,
                      TDataModuleFactory createDataModule);

}  // namespace tly::monitors
