// tslycontrol: the management console service.
#include "ConsoleIdentity.h"
#include "ConsolePages.h"
#include "MCServiceUn.h"
#include "PageRegistry.h"
#include "ServiceHost.h"
#include "tlytools.h"

int main(int argc, char** argv) {
    tly::StartupTlyTools();

    // The pages of the route table.
    tly::console::TPageRegistry pages;
    // Must come before `create` is set, because the lambda copies the registry as it is at that
    // moment.
    tly::console::RegisterConsolePages(pages);

    tly::ServiceProgram program;
    program.displayName = tly::console::kConsoleDisplayName;
    program.description = tly::console::kConsoleDescription;
    program.registerEventLogSource = false;
    program.keepDebugLog = false;
    program.create = [pages] {
        // The inner function keeps its own copy of the pages and builds fresh options on each
        // call, so no caller shares them.
        return std::make_unique<tly::console::TMCService>([pages] {
            tly::console::TMCDMOptions options;
            options.pages = pages;
            return options;
        });
    };
    // Its result becomes the exit code of the process.
    return tly::RunServiceProgram(argc, argv, program);
}
