// The shared helpers' start-up, once for the test program, with a common
// documents folder of its own.
#include "OptionsTestSupport.h"

#include "TestDatabases.h"
#include "tlyGV.h"
#include "tlyIL.h"
#include "tlytools.h"

namespace tly::testing {

QString CommonDocumentsFolder() {
    static QTemporaryDir folder;
    return folder.path();
}

namespace {

class StartupEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        StartupOptions options;
        options.commonDocumentsDir = CommonDocumentsFolder();
        StartupGlobalVariables();
        StartupTlyTools(options);
        StartupTlyFunctions();
        // The driver manager reads its ini files once: point it at the
        // test's own before the first ODBC call.
        test::OdbcTestIni::Instance();
    }
};

const auto* const kStartup = ::testing::AddGlobalTestEnvironment(new StartupEnvironment);

}  // namespace
}  // namespace tly::testing
