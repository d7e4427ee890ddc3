// tslyhttpwatch: the HTTP monitor service. A thin main over the monitor
// frame.
#include "HTTPMonitorStandInDM.h"
#include "MonitorProgram.h"
#include "tlyGV.h"
#include "tlytools.h"

int main(int argc, char** argv) {
    tly::StartupGlobalVariables();  // the table exists before the start-up uses it
    tly::StartupTlyTools();
    // The data module seam of this program: the HTTP data module with its
    // listeners is not built yet; the stand-in registers the program, keeps
    // its heartbeat and stamps its shutdown, and manages no listeners.
    return tly::monitors::RunMonitorProgram(argc, argv, tly::monitors::kHTTPMonitorProgram, [] {
        return std::make_unique<tly::monitors::THTTPMonitorStandInDM>();
    });
}
