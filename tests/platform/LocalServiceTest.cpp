// A real service program on the service host under the local back end, in a
// private state folder, hive and event log.
#include "EventLog.h"
#include "LocalServiceManager.h"
#include "PlatformTestSupport.h"
#include "SettingsStore.h"
#include "TlyToolsSVC.h"
#include "tlytools.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <vector>

namespace tly {
namespace {

// The tests work on one service state from two sides: a copied probe program run as a child
// process with switches such as /install and /stop, and the service functions and
// LocalServiceManager called in this process. SetUp points both sides at a temporary folder
// through environment variables, so a test begins with no service installed, an empty hive and
// empty logs. A test registers a service first, then controls it, and judges the result by its
// state, its process id, the probe's hook log and the event log. TearDown reads the pid files to
// find processes that outlived the test.
constexpr char kDisplayName[] = "Tessaly ETL Enterprise    - Probe Monitor (32bit)";

struct Result {
    int code = -1;
    QString out;
    QString err;
};

class LocalServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The ScopedEnv objects are kept in env_ and not on the stack, so the variables outlast
        // SetUp and still hold during the test body and TearDown.
        auto set = [this](const char* name, const QString& value) {
            env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
        };
        set("TESSALY_SERVICES", dir_.filePath("services"));
        set("TESSALY_REGISTRY", dir_.filePath("etc/hklm.reg"));
        set("TESSALY_EVENTLOG", dir_.filePath("events.log"));
        set("TESSALY_SERVICE_MANAGER", "local");
        set("TESSALY_PROBE_LOG", dir_.filePath("probe.log"));
        set("TESSALY_COMPUTERNAME", "testhost");
        // Startup comes after the variables are set, so whatever it reads from the environment
        // already points into the private folder.
        StartupOptions options;
        options.programPath = QStringLiteral("/nonexistent/platform_tests");
        StartupTlyTools(options);
        program_ = InstallCopy("tslyprobe");
    }

    void TearDown() override {
        // Every test ends with its services stopped; a copy still alive here
        // is a fault (and is killed, so that nothing is left behind).
        for (const QString& file : QDir(dir_.filePath("services")).entryList({"*.pid"})) {
            // The process id is the first space-separated field of the file. An empty file gives
            // 0, which Alive rejects, so it is passed over.
            const qint64 pid =
                test::ReadBytes(dir_.filePath("services/" + file)).split(' ').value(0).toLongLong();
            if (Alive(pid)) {
                // ADD_FAILURE records the fault without leaving the function, so the kill below
                // still happens and the loop goes on to the next file.
                ADD_FAILURE() << "process " << pid << " of " << file.toStdString()
                              << " left running";
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }

    // A copy of the probe under another file name, so the service name is
    // derived from it.
    QString InstallCopy(const QString& fileName) {
        QDir().mkpath(dir_.filePath("bin"));
        const QString path = dir_.filePath("bin/" + fileName);
        // QFile::copy does not overwrite an existing file, so a test uses each file name once. The
        // owner's execute bit is set afterwards because the copy has to be started as a program.
        QFile::copy(QStringLiteral(SERVICE_PROBE), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Reads the process state from /proc instead of probing with signal 0, because a process that
    // has ended but was not yet reaped still answers a signal. Such a zombie (Z) counts as gone
    // here.
    static bool Alive(qint64 pid) {
        // Pid gives 0 when there is no status. Zero and negative numbers also mean process groups
        // to kill(), so TearDown relies on them being refused here.
        if (pid <= 0) {
            return false;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray text = stat.readAll();
        // The second field is the program name in parentheses and may itself hold spaces or
        // parentheses, so the search goes from the right. In "412 (a) b) S 1" the last ')' is
        // followed by a space and then the state letter S.
        const char state = text.at(text.lastIndexOf(')') + 2);
        return state != 'Z' && state != 'X';
    }

    // Runs a program to its end and collects both streams with their line ends, so expected texts
    // carry the final newline. An empty program name means the fixture's own copy. A timeout after
    // 60 seconds marks the test as failed but does not stop it.
    Result Run(const QStringList& args, const QString& program = {}) {
        QProcess process;
        process.start(program.isEmpty() ? program_ : program, args);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // One entry per line the probe wrote, oldest first. A log that does not exist yet reads as an
    // empty list, and skipping empty parts drops the piece after the last newline.
    QStringList ProbeLog() const {
        return QString::fromUtf8(test::ReadBytes(dir_.filePath("probe.log")))
            .split('\n', Qt::SkipEmptyParts);
    }
    QStringList EventTexts() const {
        QStringList texts;
        for (const EventRecord& r : ReadEventLogFile(dir_.filePath("events.log"))) {
            texts.append(r.text);
        }
        return texts;
    }
    // Makes a new manager for each call. What it reports comes from the services folder, so it
    // also sees changes made by child processes or by another manager.
    LocalServiceManager Manager() const { return LocalServiceManager(dir_.filePath("services")); }
    // A service without a status also reads as Stopped, so this check alone does not show that the
    // service is registered.
    ServiceState State(const QString& name = kName) {
        const auto s = Manager().Status(name);
        return s ? s->state : ServiceState::Stopped;
    }
    qint64 Pid(const QString& name = kName) {
        const auto s = Manager().Status(name);
        return s ? s->pid : 0;
    }

    // The name comes from the file name: upper case with 32 appended, so tslyprobe becomes
    // TSLYPROBE32 and other becomes OTHER32.
    static inline const QString kName = QStringLiteral("TSLYPROBE32");
    // Declared before env_ and therefore destroyed after it: the folder is still there while the
    // variables that point into it are put back.
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
    QString program_;
};

// A second install, spelled with a dash and in capitals, succeeds silently: no output, no hook
// calls, no new event, and the same registration.
TEST_F(LocalServiceTest, InstallTwiceRegistersOnceAndChangesNothing) {
    const Result first = Run({"/install"});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, "Service installed successfully\n");
    const auto config = Manager().Config(kName);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->name, kName);
    EXPECT_EQ(config->displayName, kDisplayName);
    EXPECT_EQ(config->description, "Service host test program");
    EXPECT_EQ(config->programPath, program_);
    EXPECT_EQ(config->startType, TTlyServiceStartType::sstDemand);
    EXPECT_EQ(ProbeLog(), (QStringList{"before-install", "after-install"}));
    EXPECT_EQ(EventTexts(), QStringList{QString(kDisplayName) + " - Installed"});
    SettingsStore hive(dir_.filePath("etc/hklm.reg"), QString());
    const QString key = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\TSLYPROBE32\\";
    EXPECT_EQ(hive.ReadString(key + "EventMessageFile"), program_);
    EXPECT_EQ(hive.ReadInteger(key + "TypesSupported", 0), 7);

    // The raw bytes are kept, not the parsed configuration, so a rewrite that holds equal values
    // in another form would also show.
    const QByteArray descriptor = test::ReadBytes(Manager().FilePath(kName, ".service"));
    const Result second = Run({"-INSTALL"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(test::ReadBytes(Manager().FilePath(kName, ".service")), descriptor);
    EXPECT_EQ(ProbeLog(), (QStringList{"before-install", "after-install"}));
    EXPECT_EQ(EventTexts().size(), 1);
}

TEST_F(LocalServiceTest, StartPauseContinueStopReachTheHooksInOrder) {
    ASSERT_EQ(Run({"/install", "/silent"}).code, 0);
    ASSERT_TRUE(ServiceStartAndWait("", kName));
    EXPECT_TRUE(ServiceIsRunning("", kName));
    // Taken while the service runs, since the number is needed after the stop to check that this
    // very process has ended.
    const qint64 pid = Pid();
    EXPECT_TRUE(Alive(pid));
    // Accepted means only that the request was taken. The state changes later in the service
    // process, so the test waits for Paused before it goes on.
    ASSERT_EQ(Manager().Pause(kName), ControlResult::Accepted);
    LocalServiceManager manager = Manager();
    ASSERT_TRUE(WaitForServiceState(manager, kName, ServiceState::Paused));
    EXPECT_FALSE(ServiceIsRunning("", kName));
    // Pausing a paused service is refused, not taken as a repeat, and the probe log below
    // accordingly holds a single "pause".
    EXPECT_EQ(Manager().Pause(kName), ControlResult::CannotAccept);
    ASSERT_EQ(Manager().Continue(kName), ControlResult::Accepted);
    ASSERT_TRUE(WaitForServiceState(manager, kName, ServiceState::Running));
    ASSERT_TRUE(ServiceStopAndWait("", kName));
    EXPECT_EQ(State(), ServiceState::Stopped);
    EXPECT_FALSE(Alive(pid));
    // The debug log of that process, beside the program.
    const QStringList logs = QDir(dir_.filePath("bin")).entryList({"tslyprobe_*.log"});
    ASSERT_EQ(logs.size(), 1);
    // The name holds 14 digits and then the process id of the stopped service. Only one file
    // matches although the program also ran for the install, so the install run leaves no such
    // log.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tslyprobe_\\d{14}_%1\\.log$").arg(pid))
                    .match(logs[0])
                    .hasMatch())
        << logs[0].toStdString();
    // "start" is still the last line although pause, continue and stop came later; those hooks
    // appear in the probe log only.
    EXPECT_TRUE(test::ReadBytes(dir_.filePath("bin/" + logs[0])).endsWith("\tstart\r\n"));
    EXPECT_EQ(ProbeLog(), (QStringList{"before-install", "after-install", "start", "pause",
                                       "continue", "stop"}));
    const auto records = ReadEventLogFile(dir_.filePath("events.log"));
    // Record 0 is from the install; the four after it follow the order of the control calls.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_TRUE(records[1].text.startsWith(QString(kDisplayName) + " - Started "));
    bool numeric = false;
    // " - Started " is 11 characters long, so the text is cut exactly where the number begins. The
    // conversion fails if anything but a number follows.
    records[1].text.mid(QString(kDisplayName).size() + 11).toLongLong(&numeric);
    EXPECT_TRUE(numeric) << records[1].text.toStdString();
    EXPECT_EQ(records[2].text, QString(kDisplayName) + " - Suspended");
    EXPECT_EQ(records[3].text, QString(kDisplayName) + " - Resumed");
    EXPECT_EQ(records[4].text, QString(kDisplayName) + " - Stopped");
    for (const EventRecord& r : records) {
        EXPECT_EQ(r.type, EventType::Success);
        EXPECT_EQ(r.id, 1u);
        EXPECT_EQ(r.category, 0u);
        EXPECT_EQ(r.source, kName);
    }
}

// The two calls answer differently when there is nothing to do: a start is false unless it started
// something, while a stop is true once the service is stopped, whoever stopped it.
TEST_F(LocalServiceTest, StartOfARunningServiceIsFalseAndStopOfAStoppedOneTrue) {
    ASSERT_EQ(Run({"/install", "/silent"}).code, 0);
    EXPECT_TRUE(ServiceStopAndWait("", kName));  // not running yet
    ASSERT_TRUE(ServiceStartAndWait("", kName));
    const qint64 pid = Pid();
    EXPECT_FALSE(ServiceStartAndWait("", kName));
    // An unchanged process id shows that the refused start neither replaced the running copy nor
    // recorded a second one.
    EXPECT_EQ(Pid(), pid);
    EXPECT_TRUE(ServiceIsRunning("", kName));
    EXPECT_TRUE(ServiceStopAndWait("", kName));
    EXPECT_TRUE(ServiceStopAndWait("", kName));
    EXPECT_EQ(ProbeLog().count("start"), 1);
    EXPECT_EQ(ProbeLog().count("stop"), 1);
}

TEST_F(LocalServiceTest, StopSwitchStopsTheRunningCopyAndStartsNothing) {
    ASSERT_EQ(Run({"/install", "/silent"}).code, 0);
    ASSERT_TRUE(ServiceStartAndWait("", kName));
    const qint64 pid = Pid();
    // The switch is matched without regard to case. This second process passes the stop on to the
    // running copy, so the log gains "stop" but no other "start".
    const Result stop = Run({"-sTOp"});
    EXPECT_EQ(stop.code, 0) << stop.err.toStdString();
    EXPECT_EQ(State(), ServiceState::Stopped);
    // Checked without a wait: the /stop run returns only after the service process has gone.
    EXPECT_FALSE(Alive(pid));
    EXPECT_EQ(ProbeLog(), (QStringList{"before-install", "after-install", "start", "stop"}));
    // Not running: nothing is sent and nothing starts.
    EXPECT_EQ(Run({"/STOP"}).code, 0);
    EXPECT_EQ(ProbeLog().size(), 4);
    EXPECT_EQ(State(), ServiceState::Stopped);
}

TEST_F(LocalServiceTest, StopOfAPausedServiceEnds) {
    ASSERT_EQ(Run({"/install", "/silent"}).code, 0);
    ASSERT_TRUE(ServiceStartAndWait("", kName));
    ASSERT_EQ(Manager().Pause(kName), ControlResult::Accepted);
    LocalServiceManager manager = Manager();
    ASSERT_TRUE(WaitForServiceState(manager, kName, ServiceState::Paused));
    EXPECT_TRUE(ServiceStopAndWait("", kName));
    // mid(2) skips the two install entries. There is no "continue" between pause and stop, so a
    // paused service is stopped directly.
    EXPECT_EQ(ProbeLog().mid(2), (QStringList{"start", "pause", "stop"}));
}

TEST_F(LocalServiceTest, StartTypeRoundTripsAndDisabledRefusesToStart) {
    ASSERT_EQ(Run({"/install", "/silent"}).code, 0);
    // Changing the start type must leave the rest of the registration alone; the program path
    // stands for that rest.
    const QString program = Manager().Config(kName)->programPath;
    EXPECT_EQ(GetServiceStartType("", kName), TTlyServiceStartType::sstDemand);
    // Demand comes last on purpose: it is the value that must still be there after the refused
    // sstBoot below.
    for (auto type : {TTlyServiceStartType::sstAuto, TTlyServiceStartType::sstDisabled,
                      TTlyServiceStartType::sstDemand}) {
        EXPECT_TRUE(SetServiceStartType("", kName, type));
        // TESTHOST is the computer name set in SetUp, in other case, so it counts as this
        // computer.
        EXPECT_EQ(GetServiceStartType("TESTHOST", kName), type);
        EXPECT_EQ(Manager().Config(kName)->programPath, program);
    }
    EXPECT_FALSE(SetServiceStartType("", kName, TTlyServiceStartType::sstBoot));
    EXPECT_EQ(GetServiceStartType("", kName), TTlyServiceStartType::sstDemand);
    ASSERT_TRUE(SetServiceStartType("", kName, TTlyServiceStartType::sstDisabled));
    EXPECT_FALSE(ServiceStartAndWait("", kName));
    EXPECT_EQ(State(), ServiceState::Stopped);
    EXPECT_EQ(GetServiceAccount("", kName), OSUserName());
    // Without this line two empty names would pass the comparison above.
    EXPECT_FALSE(GetServiceAccount("", kName).isEmpty());
}

TEST_F(LocalServiceTest, MissingServiceAndRemoteComputer) {
    // A missing service gives a start type that is none of the three usable ones. The test does
    // not fix which value that is.
    const TTlyServiceStartType missing = GetServiceStartType("", "NOSUCH32");
    EXPECT_NE(missing, TTlyServiceStartType::sstAuto);
    EXPECT_NE(missing, TTlyServiceStartType::sstDemand);
    EXPECT_NE(missing, TTlyServiceStartType::sstDisabled);
    EXPECT_EQ(GetServiceAccount("", "NOSUCH32"), "");
    EXPECT_FALSE(ServiceExists("", "NOSUCH32"));
    EXPECT_FALSE(ServiceStartAndWait("", "NOSUCH32"));
    // False here, although stopping a registered service that is already stopped gives true.
    EXPECT_FALSE(ServiceStopAndWait("", "NOSUCH32"));

    ASSERT_EQ(Run({"/install", "/silent"}).code, 0);
    EXPECT_TRUE(ServiceExists("", kName));
    // A name other than this computer's is refused and never falls back to the local service,
    // which the state and start type checks below confirm.
    EXPECT_FALSE(ServiceExists("FARHOST", kName));
    EXPECT_FALSE(ServiceStartAndWait("FARHOST", kName));
    EXPECT_EQ(State(), ServiceState::Stopped);
    EXPECT_FALSE(SetServiceStartType("FARHOST", kName, TTlyServiceStartType::sstDisabled));
    EXPECT_EQ(GetServiceStartType("", kName), TTlyServiceStartType::sstDemand);
    EXPECT_EQ(GetServiceAccount("FARHOST", kName), "");
    EXPECT_EQ(ProbeLog().size(), 2);
}

TEST_F(LocalServiceTest, StartThatFailsEndsTheWaitWithFalse) {
    ASSERT_EQ(Run({"/install", "/silent"}).code, 0);
    // Set after the install and inherited by the service process, which then fails in its start
    // hook. The variable is put back at the end of the test.
    test::ScopedEnv fail("TESSALY_PROBE_FAIL_START", "1");
    EXPECT_FALSE(ServiceStartAndWait("", kName));
    EXPECT_EQ(State(), ServiceState::Stopped);
    EXPECT_EQ(ProbeLog().mid(2), QStringList{"start-failed"});
}

TEST_F(LocalServiceTest, ProgramUnderAnotherNameIsAnotherService) {
    const QString other = InstallCopy("other");
    ASSERT_EQ(Run({"/install", "/silent"}, other).code, 0);
    EXPECT_TRUE(ServiceExists("", "OTHER32"));
    EXPECT_FALSE(ServiceExists("", kName));
    // The display name is built into the program, so both copies share it; only the service name
    // follows the file name.
    EXPECT_EQ(Manager().Config("OTHER32")->displayName, kDisplayName);
    ASSERT_TRUE(ServiceStartAndWait("", "other32"));
    EXPECT_EQ(Run({"/stop"}, other).code, 0);
    EXPECT_EQ(State("OTHER32"), ServiceState::Stopped);
}

TEST_F(LocalServiceTest, UninstallRemovesTheRegistration) {
    ASSERT_EQ(Run({"/install", "/silent"}).code, 0);
    const Result r = Run({"/UNINSTALL", "/SILENT"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(ServiceExists("", kName));
    // Unlike a repeated install, a repeated uninstall is an error: exit code 1 with a message.
    const Result again = Run({"/uninstall"});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("does not exist as an installed service"))
        << again.err.toStdString();
}

TEST_F(LocalServiceTest, ProgramThatIsNotThereCannotStart) {
    ServiceDescriptor d;
    d.name = "GONE32";
    d.programPath = dir_.filePath("bin/gone");
    QString error;
    // Registering does not need the program to exist; its absence shows only when the service is
    // started.
    ASSERT_TRUE(Manager().Install(d, error)) << error.toStdString();
    EXPECT_EQ(Manager().Start("GONE32"), ControlResult::Failed);
    EXPECT_FALSE(ServiceStartAndWait("", "GONE32"));
    EXPECT_EQ(State("GONE32"), ServiceState::Stopped);
}

TEST_F(LocalServiceTest, ProgramWithoutStatusReportsCountsAsRunningWhileItLives) {
    ServiceDescriptor d;
    d.name = "SLEEPER32";
    d.programPath = "/bin/sleep";
    d.arguments = {"600"};
    // sleep knows nothing of services and writes no status, so the manager goes by whether its
    // process lives. It is also registered by hand, having no install switch.
    d.reportsStatus = false;
    QString error;
    ASSERT_TRUE(Manager().Install(d, error)) << error.toStdString();
    ASSERT_TRUE(ServiceStartAndWait("", "SLEEPER32"));
    const qint64 pid = Pid("SLEEPER32");
    EXPECT_TRUE(Alive(pid));
    // A program that reports no status cannot confirm a pause, so the request is refused. Stopping
    // still works and ends the process long before its 600 seconds are over.
    EXPECT_EQ(Manager().Pause("SLEEPER32"), ControlResult::CannotAccept);
    EXPECT_TRUE(ServiceStopAndWait("", "SLEEPER32"));
    EXPECT_FALSE(Alive(pid));
}

}  // namespace
}  // namespace tly
