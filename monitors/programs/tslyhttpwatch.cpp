// tslyhttpwatch: the HTTP monitor service. A thin main over the monitor
// frame.
#include "HTTPMonitorDMUn.h"
#include "MonitorProgram.h"
#include "SettingsStore.h"
#include "tlyGV.h"
#include "tlytools.h"

int main(int argc, char** argv) {
    tly::StartupGlobalVariables();  // the table exists before the start-up uses it
    tly::StartupTlyTools();
    return tly::monitors::RunMonitorProgram(argc, argv, tly::monitors::kHTTPMonitorProgram, [] {
        // The bind address is read once, when the worker creates the module.
        using tly::monitors::THTTPMonitorDM;
        return std::make_unique<THTTPMonitorDM>(
            THTTPMonitorDM::ReadListenerOptions(*tly::SettingsStore().Read()));
    });
}
