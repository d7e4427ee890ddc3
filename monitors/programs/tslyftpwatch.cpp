// tslyftpwatch: the FTP/FTPS/SFTP monitor service. A thin main over the monitor frame.
#include "FTPMonitorDMUn.h"
#include "MonitorProgram.h"
#include "WatcherNotBuilt.h"
#include "tlyGV.h"
#include "tlytools.h"

namespace {

// The watcher seam of this program: how its data module creates a watcher
// and builds the parameter text of the execution an event queues. The
// FTP watcher is not linked into this build yet; its stand-in reports each
// poll in the debug log and never fires.
tly::monitors::TWatcherKind Watcher() {
    return tly::monitors::WatcherNotBuiltKind(QStringLiteral("FTP"));
}

}  // namespace

int main(int argc, char** argv) {
    tly::StartupGlobalVariables();  // the table exists before the start-up uses it
    tly::StartupTlyTools();
    return tly::monitors::RunMonitorProgram(argc, argv, tly::monitors::kFTPMonitorProgram, [] {
        return std::make_unique<tly::monitors::TFTPMonitorDM>(Watcher());
    });
}
