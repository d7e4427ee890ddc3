// tslymsmqwatch: the message-queue monitor service. A thin main over the monitor frame.
#include "MSMQCheckUn.h"
#include "MSMQMonitorDMUn.h"
#include "MonitorProgram.h"
#include "tlyGV.h"
#include "tlytools.h"

namespace {

// The watcher seam of this program: how its data module creates a watcher
// and builds the parameter text of the execution an event queues.
tly::monitors::TWatcherKind Watcher() {
    using namespace tly::monitors;
    return {[] { return std::make_unique<TMSMQCheck>(); }, MonitorIdParameters};
}

}  // namespace

int main(int argc, char** argv) {
    tly::StartupGlobalVariables();  // the table exists before the start-up uses it
    tly::StartupTlyTools();
    return tly::monitors::RunMonitorProgram(argc, argv, tly::monitors::kMSMQMonitorProgram, [] {
        return std::make_unique<tly::monitors::TMSMQMonitorDM>(Watcher());
    });
}
