// tslyimapwatch: the IMAP4 monitor service. A thin main over the monitor frame.
#include "IMAP4MonitorDMUn.h"
#include "MonitorProgram.h"
#include "WatcherNotBuilt.h"
#include "tlyGV.h"
#include "tlytools.h"

namespace {

// The watcher seam of this program: how its data module creates a watcher
// and builds the parameter text of the execution an event queues. The
// IMAP4 watcher is not linked into this build yet; its stand-in reports each
// poll in the debug log and never fires.
tly::monitors::TWatcherKind Watcher() {
    return tly::monitors::WatcherNotBuiltKind(QStringLiteral("IMAP4"));
}

}  // namespace

int main(int argc, char** argv) {
    tly::StartupGlobalVariables();  // the table exists before the start-up uses it
    tly::StartupTlyTools();
    return tly::monitors::RunMonitorProgram(argc, argv, tly::monitors::kIMAP4MonitorProgram, [] {
        return std::make_unique<tly::monitors::TIMAP4MonitorDM>(Watcher());
    });
}
