// The shared helpers' start-up, once for the test program, with a common
// documents folder of its own.
#include "OptionsTestSupport.h"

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
        StartupTlyTools(options);
    }
};

const auto* const kStartup = ::testing::AddGlobalTestEnvironment(new StartupEnvironment);

}  // namespace
}  // namespace tly::testing
