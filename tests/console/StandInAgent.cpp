// A stand-in for the execution agent service, which lies outside this
// system: a service program on the service host that does nothing while it
// runs. Built as "TslyAgent", so that its service name is "TSLYAGENT32";
// tests install it with the local service manager.
#include "ServiceHost.h"
#include "tlytools.h"

namespace {

class TStandInAgent : public tly::ServiceObject {
  public:
    bool ServiceStart() override { return true; }
    bool ServiceStop() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    tly::StartupTlyTools();
    tly::ServiceProgram program;
    program.displayName = QStringLiteral("Tessaly execution agent stand-in");
    program.description = QStringLiteral("Stands in for the execution agent in tests");
    program.registerEventLogSource = false;
    program.keepDebugLog = false;
    program.create = [] { return std::make_unique<TStandInAgent>(); };
    return tly::RunServiceProgram(argc, argv, program);
}
