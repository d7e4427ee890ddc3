// tslyimapwatch: the IMAP4 monitor service. A thin main over the monitor frame.
#include "IMAP4CheckUn.h"
#include "IMAP4MonitorDMUn.h"
#include "MonitorProgram.h"
#include "tlyGV.h"
#include "tlytools.h"

namespace {

// The watcher seam of this program: how its data module creates a watcher
// and builds the parameter text of the execution an event queues.
tly::monitors::TWatcherKind Watcher() {
    using namespace tly::monitors;
    return {[] { return std::make_unique<TIMAP4Check>(); }, MonitorIdParameters};
}

}  // namespace

int main(int argc, char** argv) {
    tly::StartupGlobalVariables();  // the table exists before the start-up uses it
    tly::StartupTlyTools();
    return tly::monitors::RunMonitorProgram(argc, argv, tly::monitors::kIMAP4MonitorProgram, [] {
        return std::make_unique<tly::monitors::TIMAP4MonitorDM>(Watcher());
    });
}
