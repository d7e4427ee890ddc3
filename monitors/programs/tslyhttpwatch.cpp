// tslyhttpwatch: the HTTP monitor service. A thin main over the monitor
// frame.
#include "HTTPMonitorDMUn.h"
#include "MonitorProgram.h"
#include "tlyGV.h"
#include "tlytools.h"

int main(int argc, char** argv) {
    tly::StartupGlobalVariables();  // the table exists before the start-up uses it
    tly::StartupTlyTools();
    return tly::monitors::RunMonitorProgram(argc, argv, tly::monitors::kHTTPMonitorProgram, [] {
        return std::make_unique<tly::monitors::THTTPMonitorDM>();
    });
}
