// The systemd back end against a stand-in systemctl that records its calls
// (systemd does not run here), and the service host's notify messages on a
// real datagram socket.
#include "PlatformTestSupport.h"
#include "SystemdServiceManager.h"
#include "TlyToolsSVC.h"
#include "tlytools.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

#include <memory>
#include <vector>

namespace tly {
namespace {

// Gives each test its own directory for units, recorded calls and state, and points the service
// code at it through environment variables. Tests act through the manager or the free service
// functions, then read the unit file and the call log.
class SystemdServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QDir().mkpath(dir_.filePath("state"));
        // The guards are kept in env_, so the variables stay set for the whole test and not just
        // for this function.
        auto set = [this](const char* name, const QString& value) {
            env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
        };
        set("FAKE_SYSTEMCTL_STATE", dir_.filePath("state"));
        set("TESSALY_SYSTEMD_UNIT_DIR", dir_.filePath("units"));
        set("TESSALY_SYSTEMCTL", QStringLiteral(FAKE_SYSTEMCTL));
        set("TESSALY_SERVICE_MANAGER", "systemd");
        StartupOptions options;
        options.computerName = QStringLiteral("testhost");
        options.programPath = QStringLiteral("/nonexistent/platform_tests");
        // Comes last, so that start-up runs with the variables above in place.
        StartupTlyTools(options);
    }
    // The recorded calls in order, one string of arguments for each line of the log.
    QStringList Calls() const {
        return QString::fromUtf8(test::ReadBytes(dir_.filePath("state/calls.log")))
            .split('\n', Qt::SkipEmptyParts);
    }
    // Drops the calls made while setting up, so that later checks and counts see only what the
    // tested step sent.
    void ClearCalls() { QFile::remove(dir_.filePath("state/calls.log")); }
    // A service whose texts are awkward for a unit file: a run of spaces, a percent sign, quotes
    // and a program path with a space. The upper-case name also shows that unit names are written
    // in lower case.
    ServiceDescriptor Probe() const {
        ServiceDescriptor d;
        d.name = "TSLYPROBE32";
        d.displayName = "Tessaly ETL Enterprise    - Probe Monitor (32bit)";
        d.description = "Watches 100% of \"things\"";
        d.programPath = "/opt/tessaly bin/tslyprobe";
        d.account = "tessaly";
        return d;
    }
    QTemporaryDir dir_;
    // Declared after dir_ and so destroyed before it: the variables are released while the
    // directory they name still exists.
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

// The unit starts once the network is up and starts a failed program again.
TEST_F(SystemdServiceTest, UnitOrdersAfterTheNetworkAndRestartsOnFailure) {
    SystemdServiceManager manager;
    QString error;
    ASSERT_TRUE(manager.Install(Probe(), error)) << error.toStdString();
    const QString unit =
        QString::fromUtf8(test::ReadBytes(dir_.filePath("units/tslyprobe32.service")));
    // Lines are grouped under their section header, because systemd heeds a setting only in the
    // section it belongs to; finding the text somewhere in the file would not be enough.
    std::map<QString, QStringList> sections;
    QString section;
    for (const QString& line : unit.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('['))) {
            section = line;
        } else {
            sections[section].append(line);
        }
    }
    const struct {
        const char* section;
        const char* line;
    } cases[] = {
        {"[Unit]", "Wants=network-online.target"},
        {"[Unit]", "After=network-online.target"},
        {"[Service]", "Restart=on-failure"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(sections[c.section].contains(QString::fromLatin1(c.line)))
            << c.section << " " << c.line << "\n"
            << unit.toStdString();
    }
    // With a second Restart= line the later one would win, so the right line being present is not
    // sufficient. RestartSec= would not be counted, as it does not contain "Restart=".
    EXPECT_EQ(sections["[Service]"].filter(QStringLiteral("Restart=")).size(), 1)
        << unit.toStdString();
}

TEST_F(SystemdServiceTest, InstallWritesAUnitAndReloads) {
    SystemdServiceManager manager;
    QString error;
    ASSERT_TRUE(manager.Install(Probe(), error)) << error.toStdString();
    // The exact list fixes the order: Install first asks whether the unit is known, and reloads at
    // the end so that systemd reads the new file.
    EXPECT_EQ(Calls(), (QStringList{"show tslyprobe32.service -p LoadState", "daemon-reload"}));
    const QString unit =
        QString::fromUtf8(test::ReadBytes(dir_.filePath("units/tslyprobe32.service")));
    // A percent sign starts a specifier in unit files, so "100%" is written as "100%%"; the quotes
    // around the program path keep its space from splitting it in two.
    for (const char* line : {"Description=Tessaly ETL Enterprise    - Probe Monitor (32bit)\n",
                             "X-Tessaly-Description=Watches 100%% of \"things\"\n", "Type=notify\n",
                             "ExecStart=\"/opt/tessaly bin/tslyprobe\"\n", "User=tessaly\n",
                             "KillSignal=SIGTERM\n", "WantedBy=multi-user.target\n"}) {
        EXPECT_TRUE(unit.contains(QString::fromUtf8(line))) << line << "\n" << unit.toStdString();
    }
    // Lower and upper case name the same service, here and in the next call.
    EXPECT_TRUE(manager.Exists("tslyprobe32"));
    const auto config = manager.Config("TSLYPROBE32");
    ASSERT_TRUE(config.has_value());
    // Reading undoes the escaping: "100%%" in the file is "100%" again.
    EXPECT_EQ(config->description, "Watches 100% of \"things\"");
    EXPECT_EQ(config->account, "tessaly");
    // A unit just installed is neither enabled nor masked, which reads back as start on demand.
    EXPECT_EQ(config->startType, TTlyServiceStartType::sstDemand);
    // A second Install of the same name is refused with the fixed text.
    EXPECT_FALSE(manager.Install(Probe(), error));
    EXPECT_EQ(error, kServiceExistsText);
}

// Walks one unit through automatic, disabled and on demand, checking after each change that the
// type read back is the one set.
TEST_F(SystemdServiceTest, StartTypesMapToEnableDisableAndMask) {
    SystemdServiceManager manager;
    QString error;
    ASSERT_TRUE(manager.Install(Probe(), error));
    ClearCalls();
    EXPECT_TRUE(SetServiceStartType("", "TSLYPROBE32", TTlyServiceStartType::sstAuto));
    // A masked unit cannot be enabled, so the mask is lifted first. These checks prove that both
    // calls were made, not their order.
    EXPECT_TRUE(Calls().contains("unmask tslyprobe32.service"));
    EXPECT_TRUE(Calls().contains("enable tslyprobe32.service"));
    EXPECT_EQ(GetServiceStartType("", "TSLYPROBE32"), TTlyServiceStartType::sstAuto);
    ClearCalls();
    EXPECT_TRUE(SetServiceStartType("", "TSLYPROBE32", TTlyServiceStartType::sstDisabled));
    EXPECT_TRUE(Calls().contains("mask tslyprobe32.service"));
    EXPECT_EQ(GetServiceStartType("", "TSLYPROBE32"), TTlyServiceStartType::sstDisabled);
    // Disabled means masked here, and Start reports that as a result of its own rather than as a
    // general failure.
    EXPECT_EQ(manager.Start("TSLYPROBE32"), ControlResult::Disabled);
    // Has to lift the mask left by the step before, otherwise the type would still read as
    // disabled.
    EXPECT_TRUE(SetServiceStartType("", "TSLYPROBE32", TTlyServiceStartType::sstDemand));
    EXPECT_EQ(GetServiceStartType("", "TSLYPROBE32"), TTlyServiceStartType::sstDemand);
    // The system start type is refused.
    EXPECT_FALSE(SetServiceStartType("", "TSLYPROBE32", TTlyServiceStartType::sstSystem));
    EXPECT_EQ(GetServiceAccount("", "TSLYPROBE32"), "tessaly");
}

TEST_F(SystemdServiceTest, StartStopPauseThroughSystemctl) {
    SystemdServiceManager manager;
    QString error;
    ASSERT_TRUE(manager.Install(Probe(), error));
    ClearCalls();
    EXPECT_TRUE(ServiceStopAndWait("", "TSLYPROBE32"));  // stopped already: nothing sent
    EXPECT_FALSE(Calls().contains("stop tslyprobe32.service"));
    EXPECT_TRUE(ServiceStartAndWait("", "TSLYPROBE32"));
    EXPECT_TRUE(ServiceIsRunning("", "TSLYPROBE32"));
    // Starting a running service returns false and sends nothing, which is why the count below
    // stays at 1.
    EXPECT_FALSE(ServiceStartAndWait("", "TSLYPROBE32"));
    EXPECT_EQ(Calls().count("start tslyprobe32.service"), 1);
    // Pausing is a signal to the program, not a systemctl verb of its own. Only the main process
    // gets it, so child processes are left alone.
    EXPECT_EQ(manager.Pause("TSLYPROBE32"), ControlResult::Accepted);
    EXPECT_TRUE(Calls().contains("kill --kill-who=main --signal=SIGUSR1 tslyprobe32.service"));
    EXPECT_TRUE(ServiceStopAndWait("", "TSLYPROBE32"));
    // One stop in all: the call on the stopped service at the beginning added none.
    EXPECT_EQ(Calls().count("stop tslyprobe32.service"), 1);
    EXPECT_FALSE(ServiceIsRunning("", "TSLYPROBE32"));
    EXPECT_FALSE(ServiceStartAndWait("", "MISSING32"));
    EXPECT_FALSE(ServiceExists("", "MISSING32"));
}

TEST_F(SystemdServiceTest, UninstallDisablesAndRemovesTheUnit) {
    SystemdServiceManager manager;
    QString error;
    ASSERT_TRUE(manager.Install(Probe(), error));
    ClearCalls();
    ASSERT_TRUE(manager.Uninstall("TSLYPROBE32", error));
    // The reload comes last, so that systemd no longer holds the removed unit; lifting the mask
    // leaves nothing behind that would block a later install under this name.
    EXPECT_EQ(Calls(),
              (QStringList{"show tslyprobe32.service -p LoadState", "disable tslyprobe32.service",
                           "unmask tslyprobe32.service", "daemon-reload"}));
    EXPECT_FALSE(QFile::exists(dir_.filePath("units/tslyprobe32.service")));
    EXPECT_FALSE(manager.Exists("TSLYPROBE32"));
}

// A datagram socket standing where systemd's notify socket would be.
class NotifySocket {
  public:
    // Binds at once, so messages sent before the first Next() wait in the socket's queue. The path
    // has to fit into sun_path, 108 bytes on Linux.
    explicit NotifySocket(const QString& path) : path_(QFile::encodeName(path)) {
        // A datagram socket keeps each message whole and separate. SOCK_CLOEXEC keeps the started
        // probe from inheriting the descriptor.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.constData(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~NotifySocket() { ::close(fd_); }
    // The next message, or empty text after 30 s.
    QString Next() {
        pollfd p{fd_, POLLIN, 0};
        // Both a time-out (0) and an error (-1) end here, so a missing message fails the
        // comparison instead of hanging the test.
        if (::poll(&p, 1, 30000) != 1) {
            return {};
        }
        char buffer[512];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? QString::fromUtf8(buffer, n) : QString();
    }

  private:
    QByteArray path_;
    int fd_;
};

// Runs the real probe program twice and drives it with signals, as systemd would. Each message is
// awaited before the next signal goes out: a SIGUSR1 sent before the program handles it would end
// the process by default.
TEST_F(SystemdServiceTest, HostReportsToTheNotifySocketAndShutsDown) {
    // Bound before the program starts, so the first message has somewhere to go.
    NotifySocket socket(dir_.filePath("notify"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", dir_.filePath("notify"));
    env.insert("TESSALY_PROBE_LOG", dir_.filePath("probe.log"));
    env.insert("TESSALY_REGISTRY", dir_.filePath("hklm.reg"));
    env.insert("TESSALY_EVENTLOG", dir_.filePath("events.log"));
    // SIGTERM is the same in both runs; the system state decides whether the program treats it as
    // a stop of the service or a shutdown of the machine.
    const struct {
        const char* systemState;
        const char* lastHook;
    } cases[] = {{"running", "stop"}, {"stopping", "shutdown"}};
    for (const auto& c : cases) {
        test::WriteBytes(dir_.filePath("state/system-state"), QByteArray(c.systemState) + "\n");
        // Each run starts without a log, so the comparison at the end sees the hooks of this run
        // alone.
        QFile::remove(dir_.filePath("probe.log"));
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(SERVICE_PROBE), {});
        ASSERT_TRUE(probe.waitForStarted());
        EXPECT_EQ(socket.Next(), "READY=1\nSTATUS=Running");
        ::kill(static_cast<pid_t>(probe.processId()), SIGUSR1);
        EXPECT_EQ(socket.Next(), "STATUS=Paused");
        ::kill(static_cast<pid_t>(probe.processId()), SIGUSR2);
        // Continuing reports READY=1 again, exactly as after the start.
        EXPECT_EQ(socket.Next(), "READY=1\nSTATUS=Running");
        ::kill(static_cast<pid_t>(probe.processId()), SIGTERM);
        EXPECT_EQ(socket.Next(), "STOPPING=1");
        // The exit code and the complete log can be relied on only once the process has ended.
        ASSERT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitCode(), 0);
        // For "running" the whole log is start, pause, continue, stop, each on its own line.
        EXPECT_EQ(QString::fromUtf8(test::ReadBytes(dir_.filePath("probe.log"))),
                  QStringLiteral("start\npause\ncontinue\n%1\n").arg(QLatin1String(c.lastHook)));
    }
}

}  // namespace
}  // namespace tly
