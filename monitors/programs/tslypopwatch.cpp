// tslypopwatch: the POP3 monitor service. A thin main over the monitor frame.
#include "MonitorProgram.h"
#include "POP3MonitorDMUn.h"
#include "WatcherNotBuilt.h"
#include "tlyGV.h"
#include "tlytools.h"

namespace {

// The watcher seam of this program: how its data module creates a watcher
// and builds the parameter text of the execution an event queues. The
// POP3 watcher is not linked into this build yet; its stand-in reports each
// poll in the debug log and never fires.
tly::monitors::TWatcherKind Watcher() {
    return tly::monitors::WatcherNotBuiltKind(QStringLiteral("POP3"));
}

}  // namespace

int main(int argc, char** argv) {
    tly::StartupGlobalVariables();  // the table exists before the start-up uses it
    tly::StartupTlyTools();
    return tly::monitors::RunMonitorProgram(argc, argv, tly::monitors::kPOP3MonitorProgram, [] {
        return std::make_unique<tly::monitors::TPOP3MonitorDM>(Watcher());
    });
}
