// The tslysvc command against a real service program under the local back
// end, in a private state folder.
#include "PlatformTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly {
namespace {

// Two programs run as child processes over the same private state: a copy of the probe, which
// registers itself as a service with -install, and tslysvc, which then controls that service by
// name. env_ carries the state folder to both, while this process's own environment stays as it
// is. The tests read tslysvc's exit code and text: 0 for done, 1 for refused, 2 for bad usage and
// 3 for an unknown service.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

class ServiceCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        env_.insert("TESSALY_SERVICES", dir_.filePath("services"));
        env_.insert("TESSALY_REGISTRY", dir_.filePath("hklm.reg"));
        env_.insert("TESSALY_EVENTLOG", dir_.filePath("events.log"));
        env_.insert("TESSALY_SERVICE_MANAGER", "local");
        env_.insert("TESSALY_PROBE_LOG", dir_.filePath("probe.log"));
        QDir().mkpath(dir_.filePath("bin"));
        program_ = dir_.filePath("bin/tslycmdprobe");
        ASSERT_TRUE(QFile::copy(QStringLiteral(SERVICE_PROBE), program_));
        QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Runs whether or not the service is up, so no probe outlives its test. The result is ignored
    // because stopping a stopped service exits with 1.
    void TearDown() override { Run(QStringLiteral(TSLYSVC), {"stop", kName}); }

    Result Run(const QString& program, const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(env_);
        process.start(program, args);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    Result Svc(const QStringList& args) { return Run(QStringLiteral(TSLYSVC), args); }

    static inline const QString kName = QStringLiteral("TSLYCMDPROBE32");
    QTemporaryDir dir_;
    // Starts from the full system environment so that the children keep their search paths; SetUp
    // adds only the private settings.
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
    QString program_;
};

TEST_F(ServiceCommandTest, ControlsAnInstalledServiceThroughItsStates) {
    ASSERT_EQ(Run(program_, {"-install"}).code, 0);
    Result r = Svc({"status", kName});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(kName + ": STOPPED")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("start type demand"));

    // The order matters: each command needs the state the one before it left behind.
    const struct {
        const char* command;
        const char* state;
    } steps[] = {{"start", "RUNNING"}, {"pause", "PAUSED"}, {"continue", "RUNNING"},
                 {"stop", "STOPPED"}};
    for (const auto& step : steps) {
        r = Svc({step.command, kName});
        EXPECT_EQ(r.code, 0) << step.command << ": " << r.err.toStdString();
        // The command prints the state it reached, so it returns only once the change is complete.
        // The status call after it is a separate process and confirms the state.
        EXPECT_EQ(r.out, kName + ": " + step.state + "\n");
        r = Svc({"status", kName});
        EXPECT_TRUE(r.out.startsWith(kName + ": " + step.state)) << r.out.toStdString();
    }
    // Continue must not run the start hook again. The install entries do not contain the word
    // "start", so they do not add to the count.
    EXPECT_EQ(QString::fromUtf8(test::ReadBytes(dir_.filePath("probe.log"))).count("start"), 1);
}

TEST_F(ServiceCommandTest, StartTypeAndRefusals) {
    ASSERT_EQ(Run(program_, {"-install"}).code, 0);
    EXPECT_EQ(Svc({"starttype", kName, "auto"}).code, 0);
    EXPECT_TRUE(Svc({"status", kName}).out.contains("start type auto"));
    EXPECT_EQ(Svc({"starttype", kName, "disabled"}).code, 0);
    const Result disabled = Svc({"start", kName});
    EXPECT_EQ(disabled.code, 1);
    EXPECT_TRUE(disabled.err.contains("disabled")) << disabled.err.toStdString();
    EXPECT_EQ(Svc({"starttype", kName, "demand"}).code, 0);

    // The command reports an error here, where ServiceStopAndWait would return true.
    EXPECT_EQ(Svc({"stop", kName}).code, 1);  // not running
    EXPECT_EQ(Svc({"status", "NOSUCHSERVICE32"}).code, 3);
    EXPECT_EQ(Svc({"start", "NOSUCHSERVICE32"}).code, 3);
    EXPECT_EQ(Svc({"status"}).code, 2);
    EXPECT_EQ(Svc({"jump", kName}).code, 2);
    EXPECT_EQ(Svc({"starttype", kName, "sometimes"}).code, 2);
    // A name with path characters is rejected as bad usage, not looked up and reported as unknown
    // with 3.
    EXPECT_EQ(Svc({"status", "../etc"}).code, 2);
}

}  // namespace
}  // namespace tly
